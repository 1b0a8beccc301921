// SPDX-License-Identifier: GPL-3.0-or-later
// The Matroska/WebM reader on arbitrary bytes: a segment or an error, never a crash, a hang or
// an allocation that follows a claimed size.
#include <cstddef>
#include <cstdint>

#include "core/probe/matroska.h"
#include "core/probe/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ot::core::probe::MemorySource source({data, size});
  if (const auto segment = ot::core::matroska::read_segment(source, size)) {
    if (segment->tracks.size() > ot::core::matroska::kMaxTracks) __builtin_trap();
    for (const auto& track : segment->tracks) {
      if (track.codec_id.size() > ot::core::matroska::kMaxCodecIdTextBytes) __builtin_trap();
    }
  }
  return 0;
}
