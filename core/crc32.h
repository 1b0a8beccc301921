// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CRC-32 (the reflected IEEE polynomial of zlib, gzip, SFV and PNG) of file data, through
// ISA-L's carry-less-multiply code, which keeps up with reading a cached file.

#include <cstddef>
#include <cstdint>

namespace ot::core {

// The CRC-32 of `size` bytes at `data` following the bytes that gave `crc` (0 to start).
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data,
                                         std::size_t size);

}  // namespace ot::core
