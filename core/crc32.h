// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CRC-32 (the reflected IEEE polynomial of zlib, gzip, SFV and PNG) of file data, with
// carry-less multiplies: our own folding on most x86 processors, ISA-L's code elsewhere and for
// short runs. Either runs well ahead of reading a cached file.

#include <cstddef>
#include <cstdint>

namespace ot::core {

// The CRC-32 of `size` bytes at `data` following the bytes that gave `crc` (0 to start).
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data,
                                         std::size_t size);

// The CRC-32 of bytes A followed by B from the two pieces' own: crc32(A B) is
// Crc32Shift(|B|)(crc32(A)) ^ crc32(B). Pieces read apart (on several threads) are put together
// this way; one shift serves every piece of the same length.
class Crc32Shift {
 public:
  explicit Crc32Shift(std::uint64_t bytes);
  [[nodiscard]] std::uint32_t operator()(std::uint32_t crc) const;

 private:
  std::uint32_t factor_;  // x^(8 bytes) modulo the polynomial, bit-reflected
};

[[nodiscard]] std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b,
                                          std::uint64_t size_b);

}  // namespace ot::core
