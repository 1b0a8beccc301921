// SPDX-License-Identifier: GPL-3.0-or-later
// The MP4 header reader on arbitrary bytes: a header or an error, never a crash, a hang or an
// allocation that follows a claimed size.
#include <cstddef>
#include <cstdint>

#include "core/probe/mp4.h"
#include "core/probe/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ot::core::probe::MemorySource source({data, size});
  if (const auto header = ot::core::mp4::read_header(source, size)) {
    if (header->tracks.size() > ot::core::mp4::kMaxTracks) __builtin_trap();
  }
  return 0;
}
