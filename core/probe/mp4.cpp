// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/probe/mp4.h"

#include <cstring>
#include <optional>

namespace ot::core::mp4 {
namespace {

using probe::ByteReader;

__extension__ using u128 = unsigned __int128;  // exact products of 64-bit values

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

struct Box {
  std::uint32_t type = 0;
  std::uint64_t body = 0;  // first byte after the header
  std::uint64_t end = 0;   // one past the last byte, never beyond the enclosing limit
  bool clipped = false;    // the box claimed more than its enclosing limit holds
};

// Reads the box header at the reader's position; `limit` is the end of the enclosing box (or of
// the file). A box that claims to run past `limit` is clipped to it and marked.
std::optional<Box> read_box(ByteReader& r, std::uint64_t limit) {
  const std::uint64_t start = r.pos();
  if (start >= limit || limit - start < 8) return std::nullopt;
  std::uint64_t size32 = 0, type = 0;
  if (!r.read_be(4, size32) || !r.read_be(4, type)) return std::nullopt;
  Box box;
  box.type = static_cast<std::uint32_t>(type);
  std::uint64_t size = size32;
  std::uint64_t header = 8;
  if (size32 == 1) {
    if (limit - start < 16 || !r.read_be(8, size)) return std::nullopt;
    header = 16;
  } else if (size32 == 0) {
    size = limit - start;  // runs to the end of what encloses it
  }
  if (size < header) return std::nullopt;
  box.body = start + header;
  if (size > limit - start) {
    box.end = limit;
    box.clipped = true;
  } else {
    box.end = start + size;
  }
  return box;
}

// Real files have a handful of boxes per level; this bounds the work a crafted file of
// millions of empty boxes can cause.
constexpr int kMaxBoxesPerLevel = 65536;

// Calls fn(box) for each child in [begin, end) until fn returns false or the structure ends.
template <typename Fn>
void for_each_child(ByteReader& r, std::uint64_t begin, std::uint64_t end, Fn fn) {
  std::uint64_t at = begin;
  for (int visited = 0; visited < kMaxBoxesPerLevel && at < end && end - at >= 8; ++visited) {
    r.seek(at);
    const auto box = read_box(r, end);
    if (!box) return;
    if (!fn(*box)) return;
    if (box->end <= at) return;
    at = box->end;
  }
}

// Version and flags of a full box; the reader stands after them on success.
std::optional<std::uint8_t> read_version(ByteReader& r, const Box& box) {
  r.seek(box.body);
  std::uint64_t vf = 0;
  if (box.end - box.body < 4 || !r.read_be(4, vf)) return std::nullopt;
  return static_cast<std::uint8_t>(vf >> 24);
}

bool fits(const ByteReader& r, const Box& box, std::uint64_t n) {
  return r.pos() <= box.end && box.end - r.pos() >= n;
}

struct MediaFacts {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  std::uint64_t sample_count = 0;
  std::optional<std::uint16_t> avc_width, avc_height;
};

void read_stsd(ByteReader& r, const Box& box, Track& track, MediaFacts& media) {
  if (!read_version(r, box)) return;
  std::uint64_t count = 0;
  if (!fits(r, box, 4) || !r.read_be(4, count) || count == 0) return;
  const auto entry = read_box(r, box.end);
  if (!entry) return;
  switch (entry->type) {
    case fourcc("avc1"): {
      track.first_sample = SampleKind::Avc1;
      // Visual sample entry: 6 reserved, data reference index, 16 bytes of pre-defined and
      // reserved fields, then width and height.
      r.seek(entry->body + 24);
      std::uint64_t w = 0, h = 0;
      if (entry->end >= entry->body + 28 && r.read_be(2, w) && r.read_be(2, h)) {
        media.avc_width = static_cast<std::uint16_t>(w);
        media.avc_height = static_cast<std::uint16_t>(h);
      }
      break;
    }
    case fourcc("hev1"):
      track.first_sample = SampleKind::Hev1;
      break;
    case fourcc("vp09"):
      track.first_sample = SampleKind::Vp09;
      break;
    case fourcc("mp4a"):
      track.first_sample = SampleKind::Mp4a;
      break;
    case fourcc("tx3g"):
      track.first_sample = SampleKind::Tx3g;
      break;
    default:
      track.first_sample = SampleKind::Other;
      break;
  }
}

void read_sample_count(ByteReader& r, const Box& box, MediaFacts& media) {
  if (!read_version(r, box)) return;
  // stsz: sample size, then count; stz2: 3 reserved bytes and the field size, then count.
  std::uint64_t skip = 0, count = 0;
  if (fits(r, box, 8) && r.read_be(4, skip) && r.read_be(4, count)) media.sample_count = count;
}

void read_stbl(ByteReader& r, const Box& stbl, Track& track, MediaFacts& media) {
  for_each_child(r, stbl.body, stbl.end, [&](const Box& box) {
    switch (box.type) {
      case fourcc("stsd"):
        read_stsd(r, box, track, media);
        break;
      case fourcc("stsz"):
      case fourcc("stz2"):
        read_sample_count(r, box, media);
        break;
      default:
        break;
    }
    return true;
  });
}

void read_mdhd(ByteReader& r, const Box& box, MediaFacts& media) {
  const auto version = read_version(r, box);
  if (!version) return;
  std::uint64_t skip = 0, timescale = 0, duration = 0;
  const std::size_t wide = *version == 1 ? 8 : 4;
  if (fits(r, box, 2 * wide + 4 + wide) && r.read_be(wide, skip) && r.read_be(wide, skip) &&
      r.read_be(4, timescale) && r.read_be(wide, duration)) {
    media.timescale = static_cast<std::uint32_t>(timescale);
    media.duration = duration;
  }
}

void read_hdlr(ByteReader& r, const Box& box, Track& track) {
  if (!read_version(r, box)) return;
  std::uint64_t pre_defined = 0;
  std::uint8_t type[4];
  if (fits(r, box, 8) && r.read_be(4, pre_defined) && r.read(type)) {
    std::memcpy(track.handler_type.data(), type, 4);
  }
}

void read_mdia(ByteReader& r, const Box& mdia, Track& track, MediaFacts& media) {
  for_each_child(r, mdia.body, mdia.end, [&](const Box& box) {
    switch (box.type) {
      case fourcc("mdhd"):
        read_mdhd(r, box, media);
        break;
      case fourcc("hdlr"):
        read_hdlr(r, box, track);
        break;
      case fourcc("minf"):
        for_each_child(r, box.body, box.end, [&](const Box& child) {
          if (child.type == fourcc("stbl")) read_stbl(r, child, track, media);
          return true;
        });
        break;
      default:
        break;
    }
    return true;
  });
}

void read_tkhd(ByteReader& r, const Box& box, Track& track, std::uint16_t& width,
               std::uint16_t& height) {
  const auto version = read_version(r, box);
  if (!version) return;
  // Times and duration are 64-bit in version 1; then 8 reserved, layer, alternate group,
  // volume, 2 reserved and the 36-byte matrix before the 16.16 width and height.
  const std::size_t wide = *version == 1 ? 8 : 4;
  std::uint64_t skip = 0, id = 0;
  if (!fits(r, box, 2 * wide + 8) || !r.read_be(wide, skip) || !r.read_be(wide, skip) ||
      !r.read_be(4, id)) {
    return;
  }
  track.track_id = static_cast<std::uint32_t>(id);
  r.seek(r.pos() + 4 + wide + 52);
  std::uint64_t w = 0, h = 0;
  if (fits(r, box, 8) && r.read_be(4, w) && r.read_be(4, h)) {
    width = static_cast<std::uint16_t>(w >> 16);
    height = static_cast<std::uint16_t>(h >> 16);
  }
}

Track read_trak(ByteReader& r, const Box& trak) {
  Track track;
  MediaFacts media;
  std::uint16_t tk_width = 0, tk_height = 0;
  for_each_child(r, trak.body, trak.end, [&](const Box& box) {
    if (box.type == fourcc("tkhd")) read_tkhd(r, box, track, tk_width, tk_height);
    if (box.type == fourcc("mdia")) read_mdia(r, box, track, media);
    return true;
  });
  if (track.first_sample == SampleKind::Avc1 && media.avc_width) {
    track.width = *media.avc_width;
    track.height = *media.avc_height;
  } else {
    track.width = tk_width;
    track.height = tk_height;
  }
  if (media.timescale != 0) {
    const auto ms = static_cast<u128>(media.duration) * 1000 / media.timescale;
    if (ms > 0) track.frame_rate = static_cast<std::uint64_t>(media.sample_count * 1000 / ms);
  }
  return track;
}

void read_mvhd(ByteReader& r, const Box& box, Header& header) {
  const auto version = read_version(r, box);
  if (!version) return;
  const std::size_t wide = *version == 1 ? 8 : 4;
  std::uint64_t skip = 0, timescale = 0, duration = 0;
  if (fits(r, box, 2 * wide + 4 + wide) && r.read_be(wide, skip) && r.read_be(wide, skip) &&
      r.read_be(4, timescale) && r.read_be(wide, duration)) {
    header.timescale = static_cast<std::uint32_t>(timescale);
    header.duration = duration;
  }
}

}  // namespace

tl::expected<Header, std::string> read_header(probe::ByteSource& source, std::uint64_t size) {
  ByteReader r(source, size);
  std::optional<Header> found;
  // Top-level boxes: the movie box may come before or after the media data; stop at it.
  for_each_child(r, 0, size, [&](const Box& box) {
    if (box.type != fourcc("moov")) return true;
    Header header;
    for_each_child(r, box.body, box.end, [&](const Box& child) {
      if (child.type == fourcc("mvhd")) read_mvhd(r, child, header);
      if (child.type == fourcc("trak") && header.tracks.size() < kMaxTracks) {
        header.tracks.push_back(read_trak(r, child));
      }
      return true;
    });
    found = std::move(header);
    return false;
  });
  if (!found) return tl::make_unexpected(std::string("no movie box found"));
  return std::move(*found);
}

}  // namespace ot::core::mp4
