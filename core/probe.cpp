// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/paths.h"
#include "core/probe/matroska.h"
#include "core/probe/source.h"

namespace ot::core {
namespace {

// Gathers what a media file's size, name and header say into one record with display labels, and
// writes that record as JSON. probe_media_file drives it: the path gives the size, the extension
// alone picks the MP4 or Matroska reader, and the reader fills the raw fields from which the
// resolution and duration labels are then derived. A failure is not reported as an error; it ends
// the probe early and returns the fields set so far.
__extension__ using u128 = unsigned __int128;  // exact products of 64-bit values

// The extension of the path's last component: the text after its last ".", none for a name
// whose only dot leads it. Trailing slashes and "." components are not components.
std::optional<std::string_view> extension_of(std::string_view path) {
  // Keeps the last real component, so "a/b.tar.gz/." gives "gz". The result is a view into `path`
  // and lives no longer than its bytes.
  std::string_view last;
  bool found = false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const auto part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      found = true;
    }
    i = j + 1;
  }
  // The last dot of ".." is at index 1, so the leading-dot test below would let it through with an
  // empty extension.
  if (!found || last == "..") return std::nullopt;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

using base::ascii_lower;
using base::UniqueFd;

// Leaves `out` untouched when no header can be read. Among several video tracks the last usable
// value of each field wins; for audio, the first track with a known label.
void probe_mp4(const UniqueFd& fd, std::uint64_t size, MediaProbe& out) {
  probe::FdSource source(fd.get());
  const auto header = mp4::read_header(source, size);
  if (!header) return;
  if (header->timescale != 0) {
    const std::uint64_t ms =
        header->duration * 1000u / header->timescale;  // wraps like the header math
    if (ms != 0) out.duration_seconds = static_cast<double>(ms) / 1000.0;
  }
  for (const auto& track : header->tracks) {
    const std::string_view handler(track.handler_type.data(), track.handler_type.size());
    const auto label = mp4_codec_label(track.first_sample);
    if (handler == "vide") {
      // Set as a pair, so a track lacking either keeps what an earlier one gave.
      if (track.width != 0 && track.height != 0) {
        out.width = track.width;
        out.height = track.height;
      }
      if (track.frame_rate > 0) out.frame_rate = static_cast<double>(track.frame_rate);
      if (label) out.video_codec = std::string(*label);
    } else if (handler == "soun") {
      if (!out.audio_codec && label) out.audio_codec = std::string(*label);
    }
  }
  out.container = "MP4";
}

// Picks tracks as probe_mp4 does, except that codec_label gives a text even for an unknown id, so
// the first audio track settles the audio codec whatever its id.
void probe_matroska(const UniqueFd& fd, std::uint64_t size, MediaProbe& out) {
  probe::FdSource source(fd.get());
  const auto segment = matroska::read_segment(source, size);
  if (!segment) return;
  if (segment->duration) {
    out.duration_seconds = static_cast<double>(segment->duration->seconds) +
                           static_cast<double>(segment->duration->nanoseconds) / 1e9;
  }
  for (const auto& track : segment->tracks) {
    if (track.settings == matroska::TrackSettings::Video) {
      out.video_codec = codec_label(track.codec_id);
      if (track.pixel_width != 0 && track.pixel_height != 0) {
        // Beyond 32 bits is junk; keep it visibly huge rather than wrapped to a small number.
        out.width =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(track.pixel_width, UINT32_MAX));
        out.height =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(track.pixel_height, UINT32_MAX));
      }
    } else if (track.settings == matroska::TrackSettings::Audio) {
      if (!out.audio_codec) out.audio_codec = codec_label(track.codec_id);
    }
  }
  out.container = "Matroska";
}

enum class Reader { Mp4, Matroska };

}  // namespace

// Json keeps insertion order, so these lines fix the written order; absent values become null and
// their keys stay.
Json to_json(const MediaProbe& p) {
  Json j = Json::object();
  j["fileSizeBytes"] = p.file_size_bytes;
  j["durationSeconds"] = json::or_null(p.duration_seconds);
  j["width"] = json::or_null(p.width);
  j["height"] = json::or_null(p.height);
  j["frameRate"] = json::or_null(p.frame_rate);
  j["videoCodec"] = json::or_null(p.video_codec);
  j["audioCodec"] = json::or_null(p.audio_codec);
  j["container"] = json::or_null(p.container);
  j["resolution"] = json::or_null(p.resolution);
  j["duration"] = json::or_null(p.duration);
  j["fileSize"] = p.file_size;
  return j;
}

Json to_json(const ProbeOutcome& o) {
  Json j = Json::object();
  j["path"] = o.path;
  j["probe"] = to_json(o.probe);
  return j;
}

MediaProbe probe_media_file(std::string_view path_text) {
  MediaProbe out;
  const auto path = path_from_text(path_text);
  struct stat st {};
  // Taken before the extension is looked at, so a file of an unsupported type still reports its
  // size.
  if (path && ::stat(path->c_str(), &st) == 0)
    out.file_size_bytes = static_cast<std::uint64_t>(st.st_size);
  out.file_size = size_label(out.file_size_bytes);
  if (!path) return out;

  const auto ext = extension_of(path_text);
  if (!ext || !is_valid_utf8(*ext)) return out;
  const std::string lower = ascii_lower(*ext);
  Reader reader;
  if (lower == "mp4" || lower == "m4v" || lower == "mov") {
    reader = Reader::Mp4;
  } else if (lower == "mkv" || lower == "webm") {
    reader = Reader::Matroska;
  } else {
    return out;
  }

  // Non-blocking so a FIFO with a media name cannot hang the probe; only regular files are read.
  const UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat fst {};
  // The type check and the reader's size come from the open descriptor, not the path, so they
  // describe the very file being read even if the path was replaced after the first stat.
  if (fd.get() < 0 || ::fstat(fd.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) return out;
  const auto size = static_cast<std::uint64_t>(fst.st_size);
  if (reader == Reader::Mp4) {
    probe_mp4(fd, size, out);
  } else {
    probe_matroska(fd, size, out);
  }

  if (out.width && out.height) out.resolution = resolution_label(*out.height);
  if (out.duration_seconds) out.duration = duration_label(*out.duration_seconds);
  return out;
}

// Ids must match in full, case included; one not in the table is returned unchanged, such as
// "A_AAC/MPEG2/LC".
std::string codec_label(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kLabels{{
      {"V_MPEG4/ISO/AVC", "H.264"},
      {"V_MPEGH/ISO/HEVC", "H.265"},
      {"V_MPEG4/ISO/ASP", "XviD"},
      {"V_VP8", "VP8"},
      {"V_VP9", "VP9"},
      {"V_AV1", "AV1"},
      {"A_AAC", "AAC"},
      {"A_AAC/MPEG4/LC", "AAC"},
      {"A_AC3", "AC3"},
      {"A_EAC3", "E-AC3"},
      {"A_DTS", "DTS"},
      {"A_TRUEHD", "TrueHD"},
      {"A_FLAC", "FLAC"},
      {"A_OPUS", "Opus"},
      {"A_VORBIS", "Vorbis"},
      {"A_MPEG/L3", "MP3"},
  }};
  for (const auto& [key, label] : kLabels) {
    if (key == id) return std::string(label);
  }
  return std::string(id);
}

// Other has no label, which lets probe_mp4 go on to a later audio track it can name.
std::optional<std::string_view> mp4_codec_label(mp4::SampleKind kind) {
  switch (kind) {
    case mp4::SampleKind::Avc1:
      return "H.264";
    case mp4::SampleKind::Hev1:
      return "H.265";
    case mp4::SampleKind::Vp09:
      return "VP9";
    case mp4::SampleKind::Mp4a:
      return "AAC";
    case mp4::SampleKind::Tx3g:
      return "Text";
    case mp4::SampleKind::Other:
      break;
  }
  return std::nullopt;
}

std::string size_label(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
  // The value the label shows is the size as a double scaled by powers of 1024, which is exact;
  // so the one decimal is rounded in integers from that double's exact value, ties to even.
  const double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  u128 divisor = 1024;
  // The end of the unit list stops the scaling at TB, so 2^50 bytes read "1024.0 TB".
  while (value / static_cast<double>(divisor) >= 1024.0 && unit + 1 < kUnits.size()) {
    divisor *= 1024;
    ++unit;
  }
  const auto exact = static_cast<u128>(value);  // integral, at most 2^64
  // Ten times the size can pass 64 bits, hence u128. For 1792 bytes, 17920 / 1024 is 17 with rest
  // 512, a tie on an odd count, so 18 and "1.8 KB"; 1280 bytes tie on 12 and stay "1.2 KB".
  const u128 scaled = exact * 10;
  u128 tenths = scaled / divisor;
  const u128 rest = scaled % divisor;
  if (rest * 2 > divisor || (rest * 2 == divisor && tenths % 2 == 1)) ++tenths;
  const auto whole = static_cast<std::uint64_t>(tenths / 10);
  const auto tenth = static_cast<unsigned>(tenths % 10);
  return fmt::format("{}.{} {}", whole, tenth, kUnits[unit]);
}

// Only the height counts, and the limits lie below the nominal heights: 1036 lines still give
// 1080p, but a 1920x800 picture gives 720p.
std::string resolution_label(std::uint32_t height) {
  if (height >= 2000) return "2160p";
  if (height >= 1000) return "1080p";
  if (height >= 700) return "720p";
  if (height >= 540) return "576p";
  if (height >= 400) return "480p";
  return "SD";
}

std::string duration_label(double seconds) {
  double rounded = std::round(seconds);
  // Readers only give finite, non-negative durations below 2^64 ns; clamp anything else.
  if (!(rounded >= 0.0)) rounded = 0.0;
  // Converting a double of 2^64 (about 1.845e19) or more to uint64 is undefined. NaN is already 0
  // here, as it fails the comparison above.
  if (rounded > 1.8e19) rounded = 1.8e19;
  const auto total = static_cast<std::uint64_t>(rounded);
  const std::uint64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  // Rounding came first, so 3599.6 seconds read "1:00:00", while 65 read "1:05".
  if (total < 3600) return fmt::format("{}:{:02}", m, s);
  return fmt::format("{}:{:02}:{:02}", h, m, s);
}

}  // namespace ot::core
