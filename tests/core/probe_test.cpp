// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/probe.h"

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/probe/matroska.h"
#include "core/probe/mp4.h"
#include "core/probe/source.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Tests read the fixtures here in place. Those that need another file name or a shortened file
// work on a copy in the sandbox, so this directory stays unchanged.
const fs::path kMedia = fs::path(OT_TEST_DATA_DIR) / "media";

// Writes the low n bytes of v with the highest first, the byte order of both formats. be(0x0102,
// 2) gives 01 02; with n = 4 two zero bytes come before them. Bits of v above n bytes are dropped.
std::string be(std::uint64_t v, int n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  // The string is filled from its end, because each round takes the lowest byte and then shifts it
  // away.
  for (int i = n - 1; i >= 0; --i, v >>= 8)
    s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
  return s;
}
std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}

// ---- MP4 boxes -------------------------------------------------------------------------------

std::string box(std::string_view type, std::string_view payload) {
  // The size field counts its own 8 header bytes, so an empty box has size 8. The type must be
  // four characters long or the payload shifts. Tests that want a false size write the header by
  // hand instead.
  return be(8 + payload.size(), 4) + std::string(type) + std::string(payload);
}
std::string full_box(std::string_view type, std::string_view payload) {
  // The four zero bytes are the version and flags. Version 0 means that times and durations in the
  // boxes below take 4 bytes, not 8.
  return box(type, be(0, 4) + std::string(payload));
}
std::string mvhd(std::uint32_t timescale, std::uint32_t duration) {
  // The first 8 bytes are the creation and modification times. The 80 zeros fill the rest of the
  // version 0 layout, from the playback rate to the next track id.
  return full_box("mvhd", be(0, 8) + be(timescale, 4) + be(duration, 4) + zeros(80));
}

// With the defaults a recipe is an AVC video track of 50 samples in 2000 / 1000 = 2 seconds, hence
// the 25 frames per second that many rows expect. A row states just what differs from this.
struct TrackRecipe {
  std::string handler = "vide";
  std::string sample = "avc1";
  // The picture size can stand in the track header and in the sample entry. They are set
  // separately, so that a test can tell which of the two was used; zero means no size given.
  std::uint32_t tkhd_width = 0, tkhd_height = 0;
  std::uint16_t entry_width = 0, entry_height = 0;
  std::uint32_t media_timescale = 1000, media_duration = 2000, samples = 50;
};

// Builds the nesting trak, mdia, minf, stbl that a reader has to descend: the handler and media
// times lie in mdia, the sample kind and count in stbl.
std::string trak(const TrackRecipe& t, std::uint32_t id) {
  // Width and height are 16.16 fixed-point numbers, hence the shift: 640 is written as 0x02800000.
  // A size above 65535 would lose its upper bits.
  const std::string tkhd =
      full_box("tkhd", be(0, 8) + be(id, 4) + be(0, 8) + zeros(52) + be(t.tkhd_width << 16, 4) +
                           be(t.tkhd_height << 16, 4));
  const std::string mdhd =
      full_box("mdhd", be(0, 8) + be(t.media_timescale, 4) + be(t.media_duration, 4) + be(0, 4));
  // After the handler come 12 reserved bytes and the closing NUL of an empty name, 13 in all.
  const std::string hdlr = full_box("hdlr", be(0, 4) + t.handler + zeros(13));
  // This is the layout of a video sample entry, with the size after 24 bytes. Sound and text
  // recipes get the same layout, so for them just the box type has meaning.
  const std::string entry = box(t.sample, zeros(6) + be(1, 2) + zeros(16) + be(t.entry_width, 2) +
                                              be(t.entry_height, 2) + zeros(50));
  const std::string stsd = full_box("stsd", be(1, 4) + entry);
  // The leading zero says that the samples have individual sizes, but no sizes follow the count.
  // The tests thus depend on the count being taken from the box header alone.
  const std::string stsz = full_box("stsz", be(0, 4) + be(t.samples, 4));
  return box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + stsz))));
}

// There is no media data box: the header boxes are enough for the probe. Track ids count up from 1
// in the order of the recipes.
std::string mp4_file(std::uint32_t timescale, std::uint32_t duration,
                     const std::vector<TrackRecipe>& tracks) {
  std::string traks;
  std::uint32_t id = 1;
  for (const auto& t : tracks) traks += trak(t, id++);
  return box("ftyp", "isom" + be(0, 4)) + box("moov", mvhd(timescale, duration) + traks);
}

// ---- Matroska elements -----------------------------------------------------------------------

std::string id_bytes(std::uint32_t id) {
  // A Matroska id carries its own length marker in its leading bits, so its value tells how many
  // bytes to write: 0x86 takes one, 0x4282 two, 0x2AD7B1 three and 0x1A45DFA3 four.
  const int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  return be(id, n);
}
// Element sizes are always written in 8 bytes: the length marker 0x01, then 7 bytes of size.
std::string size8(std::uint64_t n) {
  // n must stay below 2^56 - 1. A larger value would run into the marker byte, and seven bytes of
  // 0xFF mean an unknown size, which some tests write by hand.
  return be((1ull << 56) | n, 8);
}
// Unlike an MP4 box, the size counts the payload alone, not the id and the size field.
std::string el(std::uint32_t id, std::string_view payload) {
  return id_bytes(id) + size8(payload.size()) + std::string(payload);
}
// The value always takes 8 bytes, however small it is. The seek head tests rely on this: the
// element keeps its length when a position of 0 is replaced by the real one.
std::string uint_el(std::uint32_t id, std::uint64_t v) {
  return el(id, be(v, 8));
}
// The bits of the double are written as an integer, highest byte first, so the result does not
// depend on the byte order of the machine.
std::string float_el(std::uint32_t id, double v) {
  return el(id, be(std::bit_cast<std::uint64_t>(v), 8));
}
std::string ebml_header(std::string_view doc_type = "matroska") {
  return el(0x1A45DFA3, el(0x4282, doc_type));
}
std::string info(std::optional<double> duration,
                 std::optional<std::uint64_t> scale = std::nullopt) {
  std::string body;
  if (scale) body += uint_el(0x2AD7B1, *scale);
  if (duration) body += float_el(0x4489, *duration);
  return el(0x1549A966, body);
}
// Width and height are written even when they are 0, so a row can present a zero size and not just
// a missing one.
std::string video_track(std::string_view codec, std::uint64_t w, std::uint64_t h) {
  return el(0xAE, el(0x86, codec) + el(0xE0, uint_el(0xB0, w) + uint_el(0xBA, h)));
}
// The audio settings element is empty. Its presence alone makes this an audio track.
std::string audio_track(std::string_view codec) {
  return el(0xAE, el(0x86, codec) + el(0xE1, ""));
}
std::string tracks(const std::vector<std::string>& entries) {
  std::string body;
  for (const auto& e : entries) body += e;
  return el(0x1654AE6B, body);
}
std::string segment(std::string_view children) {
  return el(0x18538067, children);
}

// ---- helpers ---------------------------------------------------------------------------------

// A source that is zeros except where blobs are placed, and that counts what is read from it:
// files of any claimed size without the memory.
class SparseSource final : public probe::ByteSource {
 public:
  // place() raises the size as needed. A test may then set a larger one by hand, and what lies
  // past the last blob reads as zeros.
  std::uint64_t size = 0;
  // Blobs are keyed by their start. If two overlapped, the one that starts later would win,
  // because read_at copies them in key order.
  std::map<std::uint64_t, std::string> blobs;
  std::uint64_t bytes_read = 0;

  void place(std::uint64_t at, std::string bytes) {
    // The length is taken before the next line moves the string away.
    size = std::max(size, at + bytes.size());
    blobs[at] = std::move(bytes);
  }
  std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // Reading at or past the end gives 0 bytes, and a read that crosses the end is cut short, like
    // a read from a real file.
    if (offset >= size) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
    // The buffer may hold old data, so the gaps are zeroed before the blobs are laid over them.
    std::fill_n(out.data(), n, 0);
    for (const auto& [at, bytes] : blobs) {
      // lo and hi bound the overlap of blob and request. For a blob of 10 bytes at 100 and a read
      // of 20 bytes at 105 they are 105 and 110, so bytes 5 to 9 of the blob go to the start of
      // the buffer. Without an overlap lo is not below hi and nothing is copied.
      const std::uint64_t lo = std::max(at, offset), hi = std::min(at + bytes.size(), offset + n);
      for (std::uint64_t i = lo; i < hi; ++i)
        out[i - offset] = static_cast<std::uint8_t>(bytes[i - at]);
    }
    // Zeros from the gaps count as well, so a reader that read through a gap instead of seeking
    // past it would exceed the limits the tests set.
    bytes_read += n;
    return static_cast<std::int64_t>(n);
  }
};

std::string read_file(const fs::path& p) {
  return test::Sandbox::read(p);
}

// Calls the reader directly on bytes in memory. Neither a file nor an extension is involved, and
// an error stays visible, where the probe would report a missing container.
tl::expected<mp4::Header, std::string> read_mp4(std::string_view bytes) {
  probe::MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return mp4::read_header(src, bytes.size());
}
tl::expected<matroska::Segment, std::string> read_mkv(std::string_view bytes) {
  probe::MemorySource src({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return matroska::read_segment(src, bytes.size());
}

// The probe's own promises, whatever the file.
void expect_invariants(const MediaProbe& p) {
  // A picture size is whole or absent, and the resolution label exists exactly when the size does.
  // The duration label follows the duration in seconds in the same way.
  EXPECT_EQ(p.width.has_value(), p.height.has_value());
  EXPECT_EQ(p.resolution.has_value(), p.width.has_value());
  EXPECT_EQ(p.duration.has_value(), p.duration_seconds.has_value());
  // No container means that the file was not read as media, so none of the facts may be set; the
  // file size alone remains.
  if (!p.container) {
    EXPECT_FALSE(p.duration_seconds || p.width || p.frame_rate || p.video_codec || p.audio_codec);
  }
  EXPECT_EQ(p.file_size, size_label(p.file_size_bytes));
}

// It is enough to check the container here: without one, expect_invariants demands that the other
// facts are absent too.
void expect_size_only(const MediaProbe& p, std::uint64_t size) {
  EXPECT_EQ(p.file_size_bytes, size);
  EXPECT_EQ(p.file_size, size_label(size));
  EXPECT_FALSE(p.container);
  expect_invariants(p);
}

// ---- labels ----------------------------------------------------------------------------------

TEST(ProbeLabels, SizeEdges) {
  struct Case {
    std::uint64_t bytes;
    std::string_view label;
  };
  // Units step by 1024 and TB is the last, so 2^50 bytes is 1024.0 TB rather than a larger unit.
  // The greatest 64-bit value is just under 2^64, and divided by 2^40 it rounds to 2^24 =
  // 16777216.0.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: a tie goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},        // 1.75: tie, to even
      {1048575, "1024.0 KB"},  // the unit is chosen before rounding
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {5ull << 40, "5.0 TB"},
      {1ull << 50, "1024.0 TB"},
      {~0ull, "16777216.0 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(size_label(c.bytes), c.label);
  }
}

TEST(ProbeLabels, ResolutionFromHeightAlone) {
  struct Case {
    std::uint32_t height;
    std::string_view label;
  };
  // The rows sit on both sides of each limit: 2000, 1000, 700, 540 and 400. The limits lie below
  // the nominal heights, so a slightly cropped picture keeps its label, but a 1920x800 film counts
  // as 720p because the width is not considered.
  const Case cases[] = {{4320, "2160p"}, {2000, "2160p"}, {1999, "1080p"}, {1080, "1080p"},
                        {1000, "1080p"}, {999, "720p"},   {800, "720p"},   {700, "720p"},
                        {699, "576p"},   {576, "576p"},   {540, "576p"},   {539, "480p"},
                        {400, "480p"},   {399, "SD"},     {360, "SD"},     {0, "SD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(resolution_label(c.height), c.label);
  }
}

TEST(ProbeLabels, DurationRoundsHalfAwayFromZero) {
  struct Case {
    double seconds;
    std::string_view label;
  };
  // Rounding happens before the split into hours, minutes and seconds, so 59.5 becomes 1:00 and
  // never 0:60. The minutes get a leading zero once there are hours: 90187 = 25 * 3600 + 3 * 60 +
  // 7 gives 25:03:07. Hours are not wrapped into days.
  const Case cases[] = {{0, "0:00"},         {0.49, "0:00"},       {0.5, "0:01"},
                        {5, "0:05"},         {59.5, "1:00"},       {599, "9:59"},
                        {3599.4, "59:59"},   {3599.5, "1:00:00"},  {3600, "1:00:00"},
                        {90187, "25:03:07"}, {360000, "100:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(duration_label(c.seconds), c.label);
  }
}

TEST(ProbeLabels, CodecTables) {
  const std::pair<std::string_view, std::string_view> matroska[] = {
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
      {"V_MS/VFW/FOURCC", "V_MS/VFW/FOURCC"},  // not in the table: shown unchanged
      {"v_vp9", "v_vp9"},                      // the match is case-sensitive
      {"", ""},
  };
  for (const auto& [id, label] : matroska) {
    SCOPED_TRACE(id);
    EXPECT_EQ(codec_label(id), label);
  }
  // MP4 kinds are labelled from an enum, so Other carries no text to fall back on and gives
  // nullopt. An unknown Matroska id is shown as it stands.
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Avc1), "H.264");
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Hev1), "H.265");
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Vp09), "VP9");
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Mp4a), "AAC");
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Tx3g), "Text");
  EXPECT_EQ(mp4_codec_label(mp4::SampleKind::Other), std::nullopt);
}

// ---- real files ------------------------------------------------------------------------------

TEST(ProbeFixtures, FactsMatchHowTheFilesWereMade) {
  struct Case {
    std::string_view file, container;
    std::uint32_t width, height;
    // The frame rate is empty in every Matroska row: the probe gives one for MP4 files alone.
    std::optional<double> fps;
    // Empty where the file has no such track, and also where it has one whose kind has no label.
    std::optional<std::string_view> video, audio;
    double seconds;  // as made; container overheads add a few milliseconds
    std::string_view resolution, duration;
  };
  const Case cases[] = {
      {"h264_aac_640x360_25fps.mp4", "MP4", 640, 360, 25, "H.264", "AAC", 2, "SD", "0:02"},
      {"h264_aac_1920x1080_30fps_faststart.mp4", "MP4", 1920, 1080, 30, "H.264", "AAC", 1, "1080p",
       "0:01"},
      {"hevc_hev1_1280x720_24fps.mp4", "MP4", 1280, 720, 24, "H.265", std::nullopt, 1, "720p",
       "0:01"},
      // hvc1 and Opus-in-MP4 sample descriptions have no label.
      {"hevc_hvc1_1280x720_24fps.m4v", "MP4", 1280, 720, 24, std::nullopt, std::nullopt, 1, "720p",
       "0:01"},
      {"vp9_opus_720x576.mp4", "MP4", 720, 576, 25, "VP9", std::nullopt, 1, "576p", "0:01"},
      {"h264_aac_320x240_10fps.mov", "MP4", 320, 240, 10, "H.264", "AAC", 2, "SD", "0:02"},
      {"vp9_opus_3840x2160.webm", "Matroska", 3840, 2160, std::nullopt, "VP9", "Opus", 1, "2160p",
       "0:01"},
      {"vp8_vorbis_854x480.webm", "Matroska", 854, 480, std::nullopt, "VP8", "Vorbis", 2, "480p",
       "0:02"},
      {"mpeg4_mp3_720x576.mkv", "Matroska", 720, 576, std::nullopt, "XviD", "MP3", 2, "576p",
       "0:02"},
      {"h264_flac_1920x800.mkv", "Matroska", 1920, 800, std::nullopt, "H.264", "FLAC", 1, "720p",
       "0:01"},
      // Muxed by mkvmerge with a second audio track (AC-3): the first audio track counts.
      {"h264_aac_ac3_640x360.mkv", "Matroska", 640, 360, std::nullopt, "H.264", "AAC", 2, "SD",
       "0:02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = kMedia / c.file;
    const MediaProbe p = probe_media_file(path.string());
    expect_invariants(p);
    EXPECT_EQ(p.file_size_bytes, fs::file_size(path));
    EXPECT_EQ(p.container, std::string(c.container));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.frame_rate, c.fps);
    // The expected view is turned into an optional string by hand, which keeps a missing label as
    // nullopt.
    EXPECT_EQ(p.video_codec, c.video ? std::optional<std::string>(*c.video) : std::nullopt);
    EXPECT_EQ(p.audio_codec, c.audio ? std::optional<std::string>(*c.audio) : std::nullopt);
    // The value is dereferenced below, so a missing duration has to end the test here.
    ASSERT_TRUE(p.duration_seconds);
    // The duration may exceed the nominal one by less than a tenth of a second, but may not fall
    // short of it.
    EXPECT_GE(*p.duration_seconds, c.seconds);
    EXPECT_LT(*p.duration_seconds, c.seconds + 0.1);
    EXPECT_EQ(p.resolution, std::string(c.resolution));
    EXPECT_EQ(p.duration, std::string(c.duration));
  }
}

TEST(ProbeFixtures, JsonMembersInOrder) {
  const auto path = (kMedia / "h264_aac_640x360_25fps.mp4").string();
  const Json j = to_json(ProbeOutcome{path, probe_media_file(path)});
  EXPECT_EQ(j["path"], path);
  // The keys are gathered in the order of iteration, so the comparison checks their order as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["probe"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fileSizeBytes", "durationSeconds", "width", "height",
                                            "frameRate", "videoCodec", "audioCodec", "container",
                                            "resolution", "duration", "fileSize"}));
  // An empty probe still writes all its members, with null for the unknown facts. The size is
  // never null: it is 0 with the label "0 B".
  EXPECT_EQ(
      json::to_compact(to_json(MediaProbe{})),
      R"({"fileSizeBytes":0,"durationSeconds":null,"width":null,"height":null,"frameRate":null,)"
      R"("videoCodec":null,"audioCodec":null,"container":null,"resolution":null,"duration":null,"fileSize":"0 B"})");
}

class ProbeFiles : public test::SandboxedTest {
 protected:
  // Gives a fixture another name and thereby another extension. copy_file fails if the target
  // exists, so a test must use a new name for each call.
  fs::path copy(std::string_view fixture, std::string_view as) {
    const auto to = sandbox_ / as;
    fs::copy_file(kMedia / fixture, to);
    return to;
  }
};

TEST_F(ProbeFiles, ExtensionChoosesTheReader) {
  const auto mkv_size = fs::file_size(kMedia / "h264_flac_1920x800.mkv");
  const auto mp4_size = fs::file_size(kMedia / "h264_aac_640x360_25fps.mp4");
  // The case of the extension does not matter: MKV and M4v select the same readers as their
  // lower-case forms.
  EXPECT_EQ(probe_media_file(copy("h264_flac_1920x800.mkv", "MOVIE.MKV").string()).container,
            "Matroska");
  EXPECT_EQ(probe_media_file(copy("h264_aac_640x360_25fps.mp4", "clip.M4v").string()).container,
            "MP4");
  struct Case {
    std::string_view fixture, as;
    std::uint64_t size;
  };
  // Two different causes lead to the same result. Some names have no extension that selects a
  // reader; others select the reader of the other format, which then rejects the content.
  const Case size_only[] = {
      {"h264_flac_1920x800.mkv", "movie.ts", mkv_size},
      {"h264_flac_1920x800.mkv", "movie.avi", mkv_size},
      {"h264_flac_1920x800.mkv", "noextension", mkv_size},
      {"h264_flac_1920x800.mkv", ".mkv", mkv_size},  // a leading dot starts no extension
      {"h264_flac_1920x800.mkv", "trailing.", mkv_size},
      {"h264_flac_1920x800.mkv", "matroska.mp4", mkv_size},  // content is never sniffed
      {"h264_aac_640x360_25fps.mp4", "mp4.webm", mp4_size},
  };
  for (const auto& c : size_only) {
    SCOPED_TRACE(c.as);
    expect_size_only(probe_media_file(copy(c.fixture, c.as).string()), c.size);
  }
}

TEST_F(ProbeFiles, UnreadableFilesGiveTheSizeAlone) {
  // A file that does not exist gives an ordinary result of size 0, not an error.
  expect_size_only(probe_media_file((sandbox_ / "absent.mkv").string()), 0);
  // The s suffix makes a std::string with the NUL inside. As a plain literal the path would end at
  // "dir/a".
  expect_size_only(probe_media_file("dir/a\0b.mkv"s), 0);
  expect_size_only(probe_media_file(sandbox_.write("empty.mp4").string()), 0);
  expect_size_only(probe_media_file(sandbox_.write("text.mkv", "not a video at all").string()), 18);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A probe that
  // did so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((sandbox_ / "pipe.mp4").c_str(), 0600), 0);  // must not block
  expect_size_only(probe_media_file((sandbox_ / "pipe.mp4").string()), 0);
  fs::create_directory(sandbox_ / "folder.mkv");
  // The size of a directory depends on the file system, so nothing but the missing container is
  // checked.
  EXPECT_FALSE(probe_media_file((sandbox_ / "folder.mkv").string()).container);
}

// ---- crafted MP4 -----------------------------------------------------------------------------

class ProbeCraftedMp4 : public test::SandboxedTest {
 protected:
  // Goes through a real file, so the choice by extension and the invariants are tested along with
  // the reader.
  MediaProbe probe(const std::string& bytes) {
    const MediaProbe p = probe_media_file(sandbox_.write("crafted.mp4", bytes).string());
    expect_invariants(p);
    return p;
  }
};

TEST_F(ProbeCraftedMp4, MovieDurationAndTimescale) {
  const TrackRecipe video{.entry_width = 1920, .entry_height = 1080};
  auto p = probe(mp4_file(1000, 0, {video}));
  EXPECT_EQ(p.container, "MP4");
  EXPECT_FALSE(p.duration_seconds);  // a zero movie duration is no duration
  EXPECT_EQ(p.width, 1920u);
  // The frame rate comes from the media times in the track, not from the movie header, so it is
  // still 25 although the movie timescale is 0.
  p = probe(mp4_file(0, 5000, {video}));
  EXPECT_FALSE(p.duration_seconds);  // timescale 0: no duration, the rest still read
  EXPECT_EQ(p.video_codec, "H.264");
  EXPECT_EQ(p.frame_rate, 25.0);
  // 90000 * 61 + 45000 units at 90000 per second are 61.5 seconds. The label rounds to 62 and
  // shows 1:02.
  p = probe(mp4_file(90000, 90000 * 61 + 45000, {video}));
  EXPECT_EQ(p.duration_seconds, 61.5);
  EXPECT_EQ(p.duration, "1:02");
  // 1 / 3000 of a second is 0.33 milliseconds. Durations are cut to whole milliseconds, and the 0
  // that is left counts as no duration.
  p = probe(mp4_file(3000, 1, {video}));  // a third of a millisecond rounds down to nothing
  EXPECT_FALSE(p.duration_seconds);
}

TEST_F(ProbeCraftedMp4, TrackFacts) {
  struct Case {
    std::string_view name;
    std::vector<TrackRecipe> tracks;
    std::optional<std::uint32_t> width, height;
    std::optional<double> fps;
    std::optional<std::string> video, audio;
  };
  // The track header says 100x50 and the sample entry 1280x720, so the expected size shows which
  // of them was read.
  const TrackRecipe avc{
      .tkhd_width = 100, .tkhd_height = 50, .entry_width = 1280, .entry_height = 720};
  // The rate is samples divided by media time, cut to a whole number: 24 samples in 1.001 seconds
  // are 23.97 and give 23. 89 units at 90000 per second stay below a millisecond and give no rate.
  // In the row with two video tracks the second sets size and rate, 100 samples in 2 seconds being
  // 50, but hvc1 has no label and so H.264 from the first remains.
  const Case cases[] = {
      {"AVC entry size wins over the track header", {avc}, 1280, 720, 25.0, "H.264", std::nullopt},
      {"other kinds use the track header",
       {{.sample = "hev1",
         .tkhd_width = 3840,
         .tkhd_height = 2160,
         .entry_width = 1,
         .entry_height = 1}},
       3840,
       2160,
       25.0,
       "H.265",
       std::nullopt},
      {"hvc1 has no label",
       {{.sample = "hvc1", .tkhd_width = 640, .tkhd_height = 480}},
       640,
       480,
       25.0,
       std::nullopt,
       std::nullopt},
      {"zero size leaves the picture size null",
       {{.sample = "av01"}},
       std::nullopt,
       std::nullopt,
       25.0,
       std::nullopt,
       std::nullopt},
      {"media duration below a millisecond: no frame rate",
       {{.entry_width = 320, .entry_height = 240, .media_timescale = 90000, .media_duration = 89}},
       320,
       240,
       std::nullopt,
       "H.264",
       std::nullopt},
      {"media timescale 0: no frame rate",
       {{.entry_width = 320, .entry_height = 240, .media_timescale = 0}},
       320,
       240,
       std::nullopt,
       "H.264",
       std::nullopt},
      {"whole frames per second",
       {{.entry_width = 2, .entry_height = 2, .media_duration = 1001, .samples = 24}},
       2,
       2,
       23.0,
       "H.264",
       std::nullopt},
      {"audio of another kind stays null",
       {avc, {.handler = "soun", .sample = "ac-3"}},
       1280,
       720,
       25.0,
       "H.264",
       std::nullopt},
      {"first labelled audio track counts",
       {{.handler = "soun", .sample = "ac-3"},
        {.handler = "soun", .sample = "mp4a"},
        {.handler = "soun", .sample = "tx3g"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "AAC"},
      {"a later video track overrides what it has",
       {avc, {.sample = "hvc1", .tkhd_width = 720, .tkhd_height = 576, .samples = 100}},
       720,
       576,
       50.0,
       "H.264",
       std::nullopt},
      {"text and other handlers are ignored",
       {{.handler = "text", .sample = "tx3g", .tkhd_width = 10, .tkhd_height = 10},
        {.handler = "hint"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = probe(mp4_file(1000, 2000, c.tracks));
    EXPECT_EQ(p.container, "MP4");
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.frame_rate, c.fps);
    EXPECT_EQ(p.video_codec, c.video);
    EXPECT_EQ(p.audio_codec, c.audio);
  }
}

TEST_F(ProbeCraftedMp4, StructureCornerCases) {
  // This box follows different surroundings in the rows. Where a row changes its size field,
  // substr(4) drops the 4 bytes written here so that others can take their place.
  const std::string movie =
      box("moov", mvhd(1000, 3000) + trak({.entry_width = 640, .entry_height = 360}, 1));
  struct Case {
    std::string_view name;
    std::string bytes;
    bool readable;
  };
  // A size of 1 means that the real size follows the type in 8 bytes; a size of 0 means that the
  // box runs to the end of the file. A false size on the movie box is harmless, since its contents
  // are still there. On media data that comes first it is fatal, because the movie box would then
  // lie inside it and is not found.
  const Case cases[] = {
      {"no ftyp (old QuickTime)", box("wide", "") + box("mdat", zeros(100)) + movie, true},
      {"64-bit box size", be(1, 4) + "mdat" + be(16 + 100, 8) + zeros(100) + movie, true},
      {"movie box running to the end (size 0)", box("ftyp", "isom") + be(0, 4) + movie.substr(4),
       true},
      {"movie box claiming more than the file",
       box("ftyp", "isom") + be(0xFFFFFFF0, 4) + movie.substr(4), true},
      {"media data claiming more than the file",
       box("ftyp", "isom") + be(1, 4) + "mdat" + be(1ull << 62, 8) + movie, false},
      {"box size below its header", be(4, 4) + "moov" + movie, false},
      {"no movie box", box("ftyp", "isom") + box("mdat", zeros(64)), false},
      {"empty", "", false},
      {"seven bytes", "\0\0\0\x08moo"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = probe(c.bytes);
    EXPECT_EQ(p.container.has_value(), c.readable);
    if (c.readable) {
      // The readable rows share the same movie box, so they must also share its width and its 3000
      // / 1000 seconds.
      EXPECT_EQ(p.width, 640u);
      EXPECT_EQ(p.duration, "0:03");
    }
  }
}

TEST(Mp4Reader, SeeksPastMediaDataWhateverItsSize) {
  // A 64 GiB file whose movie box comes after the media data.
  SparseSource src;
  const std::string movie =
      box("moov", mvhd(1000, 3000) + trak({.entry_width = 640, .entry_height = 360}, 7));
  // The size has to include the 16 bytes of header: 4 for the marker 1, 4 for the type and 8 for
  // the size itself.
  const std::uint64_t mdat = 16 + (64ull << 30);  // header and payload
  // The ftyp box takes 8 + 4 + 4 = 16 bytes, so the media data starts at 16 and the movie box at
  // 16 + mdat.
  src.place(0, box("ftyp", "isom" + be(0, 4)) + be(1, 4) + "mdat" + be(mdat, 8));
  src.place(16 + mdat, movie);
  const auto header = mp4::read_header(src, src.size);
  ASSERT_OK(header);
  ASSERT_EQ(header->tracks.size(), 1u);
  EXPECT_EQ(header->tracks[0].track_id, 7u);
  EXPECT_EQ(header->tracks[0].width, 640);
  // 32 KiB against 64 GiB: the reader must have jumped over the media data.
  EXPECT_LT(src.bytes_read, 32u * 1024);
}

TEST(Mp4Reader, HugeClaimsKeepMemoryAndReadsSmall) {
  // A sample table claiming 2^32 - 1 samples and a sample description claiming 2^32 - 1
  // entries: only their headers are read.
  SparseSource src;
  // The count claims far more entries than the one that is present. zeros(24) stands for the
  // fields before the size, as in trak().
  const std::string stsd = full_box(
      "stsd", be(0xFFFFFFFF, 4) + box("avc1", zeros(24) + be(16, 2) + be(9, 2) + zeros(50)));
  // The header is written by hand because box() would put in the true size. The claimed size
  // reaches far past the enclosing stbl box.
  const std::string stsz = be(0xFFFFFFF0, 4) + "stsz" + be(0, 4) + be(0, 4) + be(0xFFFFFFFF, 4);
  const std::string mdhd = full_box("mdhd", be(0, 8) + be(1000, 4) + be(1000, 4) + be(0, 4));
  const std::string hdlr = full_box("hdlr", be(0, 4) + "vide" + zeros(13));
  // There is no track header here, so the width of 16 can come from the sample entry alone.
  const std::string trak_box =
      box("trak", box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + stsz))));
  src.place(0, box("moov", mvhd(1000, 1000) + trak_box));
  // The file is made 1 TiB long, so the large claims do not fail merely because the file ends
  // before them.
  src.size = 1ull << 40;
  const auto header = mp4::read_header(src, src.size);
  ASSERT_OK(header);
  ASSERT_EQ(header->tracks.size(), 1u);
  EXPECT_EQ(header->tracks[0].width, 16);
  // The claimed number of samples in 1000 / 1000 = 1 second: the count is taken at its word, with
  // no table behind it, and survives without overflow.
  EXPECT_EQ(header->tracks[0].frame_rate, 0xFFFFFFFFull);
  EXPECT_LT(src.bytes_read, 32u * 1024);
}

TEST(Mp4Reader, TrackCountIsBounded) {
  std::string traks;
  const std::string one = trak({.entry_width = 2, .entry_height = 2}, 1);
  // Fifty tracks more than the limit. The surplus is left out and the read still succeeds, instead
  // of the whole file being refused.
  for (std::size_t i = 0; i < mp4::kMaxTracks + 50; ++i) traks += one;
  const auto header = read_mp4(box("moov", mvhd(1, 1) + traks));
  ASSERT_OK(header);
  EXPECT_EQ(header->tracks.size(), mp4::kMaxTracks);
}

// ---- crafted Matroska ------------------------------------------------------------------------

class ProbeCraftedMatroska : public test::SandboxedTest {
 protected:
  MediaProbe probe(const std::string& bytes, std::string_view name = "crafted.mkv") {
    const MediaProbe p = probe_media_file(sandbox_.write(std::string(name), bytes).string());
    expect_invariants(p);
    return p;
  }
};

TEST_F(ProbeCraftedMatroska, TrackFacts) {
  struct Case {
    std::string_view name;
    std::vector<std::string> entries;
    std::optional<std::uint32_t> width, height;
    std::optional<std::string> video, audio;
  };
  // In the first row the later track has width 0 and height 720. Size is taken as a pair, so its
  // 720 is dropped too and 1920x1080 stays, although its codec replaces the earlier one. A missing
  // codec id gives an empty text, not nullopt. A width of 2^40 does not fit 32 bits and becomes
  // UINT32_MAX.
  const Case cases[] = {
      {"two video tracks: codec of the second, size of the last non-zero",
       {video_track("V_MPEG4/ISO/AVC", 1920, 1080), video_track("V_VP9", 0, 720)},
       1920,
       1080,
       "VP9",
       std::nullopt},
      {"two audio tracks: the first",
       {audio_track("A_AC3"), audio_track("A_DTS")},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "AC3"},
      {"unknown codec id shown unchanged",
       {video_track("V_MS/VFW/FOURCC", 640, 480)},
       640,
       480,
       "V_MS/VFW/FOURCC",
       std::nullopt},
      {"track without settings is ignored",
       {el(0xAE, el(0x86, "S_TEXT/UTF8")), audio_track("A_OPUS")},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "Opus"},
      {"codec id with NUL padding",
       {video_track("V_AV1\0\0"s, 7680, 4320)},
       7680,
       4320,
       "AV1",
       std::nullopt},
      {"no codec id", {el(0xAE, el(0xE1, ""))}, std::nullopt, std::nullopt, std::nullopt, ""},
      {"32-bit overflow is not wrapped",
       {video_track("V_VP8", 1ull << 40, 2)},
       UINT32_MAX,
       2u,
       "VP8",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = probe(ebml_header() + segment(info(1000.0) + tracks(c.entries)));
    EXPECT_EQ(p.container, "Matroska");
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.video_codec, c.video);
    EXPECT_EQ(p.audio_codec, c.audio);
    // Matroska files get no frame rate, whatever their tracks say.
    EXPECT_FALSE(p.frame_rate);
  }
}

TEST_F(ProbeCraftedMatroska, Duration) {
  const std::string t = tracks({audio_track("A_FLAC")});
  struct Case {
    std::string_view name;
    std::string info;
    std::optional<double> seconds;
    std::optional<std::string> label;
  };
  // A duration of 0 that is present is kept and shown as 0:00, unlike in MP4, where it counts as
  // absent. By default a unit is a millisecond, so 2500.0 is 2.5 seconds, and the label rounds the
  // half up to 0:03. Unusable durations cost the duration alone: the container and the track are
  // still read.
  const Case cases[] = {
      {"present zero", info(0.0), 0.0, "0:00"},
      {"absent", info(std::nullopt), std::nullopt, std::nullopt},
      {"default scale is milliseconds", info(2500.0), 2.5, "0:03"},
      {"own scale", info(3.0, 1'000'000'000), 3.0, "0:03"},
      {"four-byte float", el(0x1549A966, el(0x4489, be(std::bit_cast<std::uint32_t>(1500.0f), 4))),
       1.5, "0:02"},
      {"negative is junk", info(-5.0), std::nullopt, std::nullopt},
      {"past 2^64 ns is junk", info(1e300), std::nullopt, std::nullopt},
      {"odd float size is ignored", el(0x1549A966, el(0x4489, "abc")), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = probe(ebml_header() + segment(c.info + t));
    EXPECT_EQ(p.container, "Matroska");
    EXPECT_EQ(p.duration_seconds, c.seconds);
    EXPECT_EQ(p.duration, c.label);
  }
}

TEST_F(ProbeCraftedMatroska, StructureCornerCases) {
  const std::string t = tracks({video_track("V_VP9", 1280, 720)});
  const std::string i = info(2000.0);
  const std::string cluster = el(0x1F43B675, zeros(64));
  // Builds one entry of the seek head: the id of an element and its position, counted from the
  // start of the segment's contents and not from the start of the file.
  const auto seek = [](std::uint32_t id, std::uint64_t pos) {
    return el(0x4DBB, el(0x53AB, id_bytes(id)) + uint_el(0x53AC, pos));
  };
  // Info and tracks after the clusters, found through the seek head.
  const std::string head_len_probe = el(0x114D9B74, seek(0x1549A966, 0) + seek(0x1654AE6B, 0));
  // The seek head contains positions that depend on its own length. A first one with positions 0
  // gives that length, which does not change with the real values because uint_el has a fixed
  // width. Info comes after the head and the cluster, and the tracks right after info.
  const std::uint64_t info_at = head_len_probe.size() + cluster.size();
  const std::string seek_head =
      el(0x114D9B74, seek(0x1549A966, info_at) + seek(0x1654AE6B, info_at + i.size()));
  struct Case {
    std::string_view name;
    std::string bytes;
    bool readable;
  };
  // The size byte 0x01 followed by seven 0xFF bytes means that the size is unknown and the segment
  // runs on to the end. A segment that claims 2^50 bytes is read as far as the file goes. The last
  // rows fail for different reasons: a foreign doc type, no EBML at all, no segment, no content,
  // and an id without a length marker.
  const Case cases[] = {
      {"webm doc type", ebml_header("webm") + segment(i + t), true},
      {"no doc type means matroska", el(0x1A45DFA3, "") + segment(i + t), true},
      {"void before the segment", ebml_header() + el(0xEC, zeros(10)) + segment(i + t), true},
      {"unknown-size segment",
       ebml_header() + id_bytes(0x18538067) + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + i + t, true},
      {"segment claiming more than the file",
       ebml_header() + id_bytes(0x18538067) + size8(1ull << 50) + i + t, true},
      {"tracks after clusters, through the seek head",
       ebml_header() + segment(seek_head + cluster + i + t), true},
      {"other doc type", ebml_header("fooska") + segment(i + t), false},
      {"not EBML", "RIFF....AVI LIST"s, false},
      {"header only", ebml_header(), false},
      {"empty segment", ebml_header() + segment(""), false},
      {"invalid element id", ebml_header() + segment("\0\0\0\0"s), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = probe(c.bytes);
    EXPECT_EQ(p.container.has_value(), c.readable);
    if (c.readable) {
      EXPECT_EQ(p.width, 1280u);
      EXPECT_EQ(p.duration, "0:02");
    }
  }
}

TEST(MatroskaReader, SeekHeadJumpsPastClustersWhateverTheirSize) {
  SparseSource src;
  const std::string i = info(2000.0);
  const std::string t = tracks({video_track("V_MPEG4/ISO/AVC", 1920, 1080), audio_track("A_EAC3")});
  // The payload is never placed; it exists just as a gap of zeros in the source.
  const std::uint64_t cluster_payload = 100ull << 30;
  const auto seek = [](std::uint32_t id, std::uint64_t pos) {
    return el(0x4DBB, el(0x53AB, id_bytes(id)) + uint_el(0x53AC, pos));
  };
  const std::size_t head_size = el(0x114D9B74, seek(0x1549A966, 0) + seek(0x1654AE6B, 0)).size();
  const std::string cluster_header = id_bytes(0x1F43B675) + size8(cluster_payload);
  // Relative to the segment's contents, as the seek head needs it. The start of the file is added
  // when the blob is placed.
  const std::uint64_t info_rel = head_size + cluster_header.size() + cluster_payload;
  const std::string head =
      el(0x114D9B74, seek(0x1549A966, info_rel) + seek(0x1654AE6B, info_rel + i.size()));
  const std::string seg_header = id_bytes(0x18538067) + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
  const std::string start = ebml_header() + seg_header;
  src.place(0, start + head + cluster_header);
  // start.size() is where the segment's contents begin, so this turns the relative position into
  // one in the file.
  src.place(start.size() + info_rel, i + t);
  const auto seg = matroska::read_segment(src, src.size);
  ASSERT_OK(seg);
  ASSERT_EQ(seg->tracks.size(), 2u);
  EXPECT_EQ(seg->tracks[0].codec_id, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(seg->tracks[1].settings, matroska::TrackSettings::Audio);
  // 2000 units of the default millisecond are exactly 2 seconds, with nothing left over.
  EXPECT_EQ(seg->duration, (matroska::Duration{2, 0}));
  EXPECT_LT(src.bytes_read, 64u * 1024);
}

TEST(MatroskaReader, HugeClaimsKeepMemoryAndReadsSmall) {
  // A codec id claiming 2^40 bytes, inside a track entry and tracks element claiming as much.
  SparseSource src;
  const std::string big = size8(1ull << 40);
  // Segment, tracks, track entry and codec id all claim 2^40 bytes, although the inner ones lie
  // within the outer ones. Info comes before the tracks with a true size, so its duration must be
  // read whatever happens afterwards.
  src.place(0, ebml_header() + id_bytes(0x18538067) + big + info(1000.0) + id_bytes(0x1654AE6B) +
                   big + id_bytes(0xAE) + big + id_bytes(0x86) + big + "V_VP9");
  // With 2^44 bytes the file is larger than the claims, so they cannot be turned away for running
  // past its end. The reader has to limit by itself how much of the codec id it loads.
  src.size = 1ull << 44;
  const auto seg = matroska::read_segment(src, src.size);
  ASSERT_OK(seg);
  EXPECT_EQ(seg->duration, (matroska::Duration{1, 0}));
  EXPECT_LT(src.bytes_read, 64u * 1024);
}

// ---- truncated and damaged real files --------------------------------------------------------

TEST(ProbeReaders, TruncatedFixturesNeverBreakTheReaders) {
  for (const auto& entry : fs::directory_iterator(kMedia)) {
    const auto ext = entry.path().extension();
    // A script in the directory is not a media file and is passed over.
    if (ext == ".sh") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = read_file(entry.path());
    const bool is_mp4 = ext == ".mp4" || ext == ".m4v" || ext == ".mov";
    // The first 512 lengths are tried one by one, since the headers begin there and each byte can
    // end a different field. After that steps of 61 keep the test short.
    for (std::size_t cut = 0; cut <= bytes.size(); cut += cut < 512 ? 1 : 61) {
      const std::string_view prefix(bytes.data(), cut);
      if (is_mp4) {
        if (const auto h = read_mp4(prefix)) {
          EXPECT_LE(h->tracks.size(), mp4::kMaxTracks);
        }
      } else if (const auto s = read_mkv(prefix)) {
        // A cut file may be readable or not; both are fine. If it is readable, the limits on
        // tracks and codec ids must hold all the same.
        EXPECT_LE(s->tracks.size(), matroska::kMaxTracks);
        for (const auto& t : s->tracks)
          EXPECT_LE(t.codec_id.size(), matroska::kMaxCodecIdTextBytes);
      }
    }
    // Bytes flipped one at a time through the headers.
    std::string damaged = bytes;
    // Every third byte of the first 2048 is inverted. The results are not looked at: the readers
    // just have to return, with a value or an error.
    for (std::size_t i = 0; i < std::min<std::size_t>(damaged.size(), 2048); i += 3) {
      const char saved = damaged[i];
      damaged[i] = static_cast<char>(~saved);
      if (is_mp4) {
        (void)read_mp4(damaged);
      } else {
        (void)read_mkv(damaged);
      }
      // The byte is put back, so that each round has a single damaged byte and not a growing
      // number of them.
      damaged[i] = saved;
    }
  }
}

TEST_F(ProbeFiles, TruncatedFilesGiveSizeOnlyOrPartialFacts) {
  for (const std::string_view fixture :
       {"h264_aac_640x360_25fps.mp4", "h264_aac_1920x1080_30fps_faststart.mp4",
        "h264_aac_ac3_640x360.mkv", "vp9_opus_3840x2160.webm"}) {
    SCOPED_TRACE(fixture);
    const std::string bytes = read_file(kMedia / fixture);
    // The extension is kept because it selects the reader; without it the probe would not look
    // into the file.
    const std::string name = "cut" + fs::path(fixture).extension().string();
    // 0 is an empty file, 7 is one byte less than an MP4 box header, and size - 1 lacks just the
    // last byte. Whether facts are found is left open; the size and the invariants must be right
    // in any case.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{7}, std::size_t{40}, bytes.size() / 3, bytes.size() - 1}) {
      SCOPED_TRACE(cut);
      const auto p = probe_media_file(sandbox_.write(name, bytes.substr(0, cut)).string());
      EXPECT_EQ(p.file_size_bytes, cut);
      expect_invariants(p);
    }
  }
}

}  // namespace
}  // namespace ot::core
