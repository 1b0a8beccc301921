// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our MP4 (ISO base media file) header reader: the box structure only, never the media data.
// It reads the movie header, and per track its header, media header, handler, first sample
// description and sample count; every other box, the media data included, is seeked past.
// Memory stays constant whatever sizes the boxes claim.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/probe/source.h"

namespace ot::core::mp4 {

// The kind of a track's first sample description, as far as the probe tells them apart.
enum class SampleKind { Avc1, Hev1, Vp09, Mp4a, Tx3g, Other };

struct Track {
  std::uint32_t track_id = 0;
  std::array<char, 4> handler_type{};  // "vide", "soun", ...; zeros when the track has none
  // The AVC sample entry's size when the first description is one, else the integer part of the
  // track header's size.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // Whole frames per second: samples × 1000 ÷ media duration in whole milliseconds; 0 when
  // that duration is below a millisecond or the media timescale is 0.
  std::uint64_t frame_rate = 0;
  SampleKind first_sample = SampleKind::Other;
};

struct Header {
  std::uint64_t duration = 0;  // movie header, in `timescale` units
  std::uint32_t timescale = 0;
  std::vector<Track> tracks;  // in file order
};

// The most tracks kept; a crafted file cannot grow the result past this.
inline constexpr std::size_t kMaxTracks = 256;

// Fails when no movie box can be found before the data ends or the structure breaks down.
[[nodiscard]] tl::expected<Header, std::string> read_header(probe::ByteSource& source,
                                                            std::uint64_t size);

}  // namespace ot::core::mp4
