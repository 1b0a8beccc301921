// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/probe/matroska.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/paths.h"

namespace ot::core::matroska {
namespace {

using probe::ByteReader;

constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kDocType = 0x4282;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kVideo = 0xE0;
constexpr std::uint32_t kPixelWidth = 0xB0;
constexpr std::uint32_t kPixelHeight = 0xBA;
constexpr std::uint32_t kAudio = 0xE1;
constexpr std::uint32_t kCluster = 0x1F43B675;

// Real files have at most a few thousand elements on one level before the clusters; this bounds
// the work a crafted file of tiny elements can cause.
constexpr int kMaxElementsPerLevel = 65536;

struct Element {
  std::uint32_t id = 0;
  std::uint64_t data = 0;  // first byte of the payload
  std::uint64_t end = 0;   // one past the payload, never beyond the enclosing limit
  bool unknown_size = false;
  bool clipped = false;  // claimed more than the enclosing limit holds
};

// An element header at the reader's position. An unknown size runs to `limit`; a size past
// `limit` is clipped to it and marked, for the caller to refuse or accept.
std::optional<Element> read_element(ByteReader& r, std::uint64_t limit) {
  if (r.pos() >= limit) return std::nullopt;
  std::uint8_t first = 0;
  if (!r.read_u8(first) || first == 0) return std::nullopt;
  const int id_len = std::countl_zero(first) + 1;
  if (id_len > 4) return std::nullopt;
  std::uint64_t id = first;
  for (int i = 1; i < id_len; ++i) {
    std::uint8_t b = 0;
    if (!r.read_u8(b)) return std::nullopt;
    id = (id << 8) | b;
  }
  if (!r.read_u8(first) || first == 0) return std::nullopt;
  const int size_len = std::countl_zero(first) + 1;
  std::uint64_t size = first & (0xFFu >> size_len);
  bool all_ones = size == (0xFFu >> size_len);
  for (int i = 1; i < size_len; ++i) {
    std::uint8_t b = 0;
    if (!r.read_u8(b)) return std::nullopt;
    size = (size << 8) | b;
    all_ones = all_ones && b == 0xFF;
  }
  Element el;
  el.id = static_cast<std::uint32_t>(id);
  el.data = r.pos();
  if (el.data > limit) return std::nullopt;
  if (all_ones) {
    el.unknown_size = true;
    el.end = limit;
  } else if (size > limit - el.data) {
    el.clipped = true;
    el.end = limit;
  } else {
    el.end = el.data + size;
  }
  return el;
}

// Calls fn(element) for each well-formed child in [begin, end); stops at the first one that
// does not fit (children of a sized master must lie inside it) or when fn returns false.
template <typename Fn>
void for_each_child(ByteReader& r, std::uint64_t begin, std::uint64_t end, Fn fn) {
  std::uint64_t at = begin;
  for (int visited = 0; visited < kMaxElementsPerLevel && at < end; ++visited) {
    r.seek(at);
    const auto el = read_element(r, end);
    if (!el || el->unknown_size || el->clipped) return;
    if (!fn(*el)) return;
    at = el->end;
  }
}

std::optional<std::uint64_t> read_uint(ByteReader& r, const Element& el) {
  const std::uint64_t n = el.end - el.data;
  if (n > 8) return std::nullopt;
  r.seek(el.data);
  std::uint64_t v = 0;
  if (!r.read_be(static_cast<std::size_t>(n), v)) return std::nullopt;
  return v;
}

std::optional<double> read_float(ByteReader& r, const Element& el) {
  const std::uint64_t n = el.end - el.data;
  r.seek(el.data);
  std::uint64_t bits = 0;
  if (n == 0) return 0.0;
  if (n == 4) {
    if (!r.read_be(4, bits)) return std::nullopt;
    return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  if (n == 8) {
    if (!r.read_be(8, bits)) return std::nullopt;
    return std::bit_cast<double>(bits);
  }
  return std::nullopt;
}

// Short strings only: anything longer than `max` is not one we look for.
std::optional<std::string> read_string(ByteReader& r, const Element& el, std::size_t max) {
  const std::uint64_t n = el.end - el.data;
  if (n > max) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  r.seek(el.data);
  if (!r.read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())))
    return std::nullopt;
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

bool doc_type_ok(ByteReader& r, const Element& header) {
  bool ok = true;  // the document type defaults to "matroska"
  for_each_child(r, header.data, header.end, [&](const Element& el) {
    if (el.id == kDocType) {
      const auto type = read_string(r, el, 64);
      ok = type && (*type == "matroska" || *type == "webm");
      return false;
    }
    return true;
  });
  return ok;
}

std::optional<Duration> read_info(ByteReader& r, const Element& info) {
  std::uint64_t scale = 1'000'000;
  std::optional<double> duration;
  for_each_child(r, info.data, info.end, [&](const Element& el) {
    if (el.id == kTimestampScale) {
      if (const auto v = read_uint(r, el)) scale = *v;
    } else if (el.id == kDuration) {
      duration = read_float(r, el);
    }
    return true;
  });
  if (!duration) return std::nullopt;
  const double ns = *duration * static_cast<double>(scale);
  // 2^64 nanoseconds are over five centuries; anything beyond, negative or not a number is junk.
  if (!(ns >= 0.0) || ns >= 18446744073709551616.0) return std::nullopt;
  const auto total = static_cast<std::uint64_t>(ns);
  return Duration{total / 1'000'000'000u, static_cast<std::uint32_t>(total % 1'000'000'000u)};
}

Track read_track_entry(ByteReader& r, const Element& entry) {
  Track track;
  for_each_child(r, entry.data, entry.end, [&](const Element& el) {
    if (el.id == kCodecId) {
      if (auto id = read_string(r, el, kMaxCodecIdBytes)) track.codec_id = lossy_utf8(*id);
    } else if (el.id == kVideo) {
      track.settings = TrackSettings::Video;
      track.pixel_width = track.pixel_height = 0;
      for_each_child(r, el.data, el.end, [&](const Element& v) {
        if (v.id == kPixelWidth) track.pixel_width = read_uint(r, v).value_or(0);
        if (v.id == kPixelHeight) track.pixel_height = read_uint(r, v).value_or(0);
        return true;
      });
    } else if (el.id == kAudio) {
      track.settings = TrackSettings::Audio;
    }
    return true;
  });
  return track;
}

std::vector<Track> read_tracks(ByteReader& r, const Element& tracks) {
  std::vector<Track> out;
  for_each_child(r, tracks.data, tracks.end, [&](const Element& el) {
    if (el.id == kTrackEntry) out.push_back(read_track_entry(r, el));
    return out.size() < kMaxTracks;
  });
  return out;
}

struct SeekTargets {
  std::optional<std::uint64_t> info, tracks;  // relative to the segment's payload
};

void read_seek_head(ByteReader& r, const Element& head, SeekTargets& targets) {
  for_each_child(r, head.data, head.end, [&](const Element& seek) {
    if (seek.id != kSeek) return true;
    std::optional<std::uint64_t> id, pos;
    for_each_child(r, seek.data, seek.end, [&](const Element& el) {
      if (el.id == kSeekId) id = read_uint(r, el);
      if (el.id == kSeekPosition) pos = read_uint(r, el);
      return true;
    });
    if (id && pos) {
      if (*id == kInfo && !targets.info) targets.info = pos;
      if (*id == kTracks && !targets.tracks) targets.tracks = pos;
    }
    return true;
  });
}

}  // namespace

tl::expected<Segment, std::string> read_segment(probe::ByteSource& source, std::uint64_t size) {
  ByteReader r(source, size);
  const auto header = read_element(r, size);
  if (!header || header->id != kEbml || header->unknown_size || header->clipped) {
    return tl::make_unexpected(std::string("not an EBML file"));
  }
  if (!doc_type_ok(r, *header))
    return tl::make_unexpected(std::string("not a Matroska or WebM file"));

  // The segment follows the header, perhaps after other top-level elements such as Void.
  std::optional<Element> segment;
  std::uint64_t at = header->end;
  for (int visited = 0; visited < kMaxElementsPerLevel && at < size; ++visited) {
    r.seek(at);
    const auto el = read_element(r, size);
    if (!el) break;
    if (el->id == kSegment) {
      segment = el;  // a truncated file's segment is clipped to what is there
      break;
    }
    if (el->unknown_size) break;
    at = el->end;
  }
  if (!segment) return tl::make_unexpected(std::string("no segment found"));

  Segment out;
  bool have_info = false, have_tracks = false;
  SeekTargets targets;
  const std::uint64_t seg_begin = segment->data, seg_end = segment->end;
  at = seg_begin;
  for (int visited = 0;
       visited < kMaxElementsPerLevel && at < seg_end && !(have_info && have_tracks); ++visited) {
    r.seek(at);
    const auto el = read_element(r, seg_end);
    if (!el) break;
    if (el->id == kInfo && !have_info && !el->unknown_size) {
      out.duration = read_info(r, *el);
      have_info = true;
    } else if (el->id == kTracks && !have_tracks && !el->unknown_size) {
      out.tracks = read_tracks(r, *el);
      have_tracks = true;
    } else if (el->id == kSeekHead && !el->unknown_size) {
      read_seek_head(r, *el, targets);
    } else if (el->id == kCluster) {
      // Media data from here on: jump to what the seek head promises instead of walking it.
      if ((have_info || targets.info) && (have_tracks || targets.tracks)) break;
    }
    if (el->unknown_size) break;
    at = el->end;
  }
  const auto follow = [&](std::uint64_t rel, std::uint32_t want) -> std::optional<Element> {
    if (rel >= seg_end - seg_begin) return std::nullopt;
    r.seek(seg_begin + rel);
    auto el = read_element(r, seg_end);
    if (!el || el->id != want || el->unknown_size) return std::nullopt;
    return el;
  };
  if (!have_info && targets.info) {
    if (const auto el = follow(*targets.info, kInfo)) {
      out.duration = read_info(r, *el);
      have_info = true;
    }
  }
  if (!have_tracks && targets.tracks) {
    if (const auto el = follow(*targets.tracks, kTracks)) {
      out.tracks = read_tracks(r, *el);
      have_tracks = true;
    }
  }
  if (!have_info && !have_tracks)
    return tl::make_unexpected(std::string("no segment information or tracks found"));
  return out;
}

}  // namespace ot::core::matroska
