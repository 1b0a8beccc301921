// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our Matroska/WebM reader: the EBML header's document type, the segment information (duration)
// and the track entries (codec id, video or audio settings). It follows the seek head when the
// tracks or the information come after the clusters, and seeks past everything else. Memory
// stays constant whatever sizes the elements claim.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/probe/source.h"

namespace ot::core::matroska {

enum class TrackSettings { None, Video, Audio };

struct Track {
  std::string codec_id;  // as stored (lossy UTF-8, trailing NULs removed); empty when absent
  TrackSettings settings = TrackSettings::None;
  std::uint64_t pixel_width = 0;  // video only; 0 when absent
  std::uint64_t pixel_height = 0;
};

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

struct Segment {
  std::optional<Duration> duration;  // the segment information's, scaled to nanoseconds
  std::vector<Track> tracks;         // in file order
};

inline constexpr std::size_t kMaxTracks = 256;
inline constexpr std::size_t kMaxCodecIdBytes = 256;
// A codec id's text can be longer than the bytes it was read from: every byte that is not
// UTF-8 becomes a three-byte replacement character.
inline constexpr std::size_t kMaxCodecIdTextBytes = 3 * kMaxCodecIdBytes;

// Fails when the data is not EBML of the Matroska or WebM document type, or when the segment
// holds neither segment information nor tracks that could be read.
[[nodiscard]] tl::expected<Segment, std::string> read_segment(probe::ByteSource& source,
                                                              std::uint64_t size);

}  // namespace ot::core::matroska
