// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crc32.h"

#include <isa-l/crc.h>

namespace ot::core {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  // ISA-L picks the fastest code for this processor once; the gzip variant inverts before and
  // after, as zlib's crc32 does, so results chain the same way.
  return crc32_gzip_refl(crc, data, size);
}

}  // namespace ot::core
