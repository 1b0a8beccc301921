// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crc32.h"

#include <isa-l/crc.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ot::core {
namespace {

// ISA-L's code inverts before and after, as zlib's crc32 does, so results chain the same way.
std::uint32_t crc32_isal(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

#if defined(__x86_64__)

// Eight 16-byte lanes folded with carry-less multiplies, 128 bytes a step, then the lanes folded
// into one and its 16 bytes and the tail finished by ISA-L. ISA-L has the same folding for
// processors without 512-bit carry-less multiplies, but it prefetches every line with the
// non-temporal hint, and on server processors whose L2 does not hold such lines (Skylake-SP) that
// keeps it at 3.5-5 GB/s even over a buffer in the cache, no faster than reading a cached file;
// without the hint the same folding runs at 9-13 GB/s there.
//
// A lane holds 128 bits of the message, the first byte's low bit the highest power. Folding a
// lane forward by D bits multiplies its first 64 bits by x^(D+64) and its last 64 by x^D, both
// reduced modulo the polynomial: the results are congruent, no wider than the lane, and the CRC
// of the message with them in place of the lane (xor'ed into the lane D bits on) is unchanged.
// The constants below are those powers less x^32 (the product of a 64-bit and a 33-bit operand
// lands 32 bits short of the lane's end), bit-reflected in 33 bits.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kStep = kLanes * 16;
constexpr std::size_t kFoldFrom = 2 * kStep;
constexpr long long kFold1024Low = 0x1e88ef372;   // x^(1024+32) mod P
constexpr long long kFold1024High = 0x14a7fe880;  // x^(1024-32) mod P
constexpr long long kFold128Low = 0x1751997d0;    // x^(128+32) mod P
constexpr long long kFold128High = 0x0ccaa009e;   // x^(128-32) mod P

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_folding(std::uint32_t crc,
                                                                     const std::uint8_t* data,
                                                                     std::size_t size) {
  const auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i lanes[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = load(data + 16 * i);
  // The running value, inverted as zlib keeps it, is xor'ed into the first 32 bits.
  lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128(static_cast<int>(~crc)));
  data += kStep;
  size -= kStep;

  const __m128i k1024 = _mm_set_epi64x(kFold1024High, kFold1024Low);
  for (; size >= kStep; data += kStep, size -= kStep) {
    for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = fold(lanes[i], k1024, load(data + 16 * i));
  }
  const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
  __m128i folded = lanes[0];
  for (std::size_t i = 1; i < kLanes; ++i) folded = fold(folded, k128, lanes[i]);

  // What is left is a message of the folded lane and the tail, whose CRC is the whole's: from
  // ISA-L, given the all-ones start so that its inversions cancel out.
  alignas(16) std::uint8_t lane_bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane_bytes), folded);
  return crc32_isal(crc32_isal(0xFFFFFFFFu, lane_bytes, sizeof lane_bytes), data, size);
}

// Processors with 512-bit carry-less multiplies get ISA-L's code for them.
bool use_folding() {
  static const bool yes =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
      !(__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f"));
  return yes;
}

#endif

// The product of two polynomials modulo the CRC's, both bit-reflected (x^0 the top bit).
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kReflectedPolynomial : b >> 1;
  }
  return product;
}

}  // namespace

Crc32Shift::Crc32Shift(std::uint64_t bytes) : factor_(1u << 31) {
  // Squaring x^8 once for each bit of the count.
  for (std::uint32_t power = 1u << 23; bytes != 0; bytes >>= 1, power = multiply(power, power)) {
    if ((bytes & 1) != 0) factor_ = multiply(factor_, power);
  }
}

std::uint32_t Crc32Shift::operator()(std::uint32_t crc) const {
  return multiply(factor_, crc);
}

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t size_b) {
  return Crc32Shift(size_b)(crc_a) ^ crc_b;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if defined(__x86_64__)
  if (size >= kFoldFrom && use_folding()) return crc32_folding(crc, data, size);
#endif
  return crc32_isal(crc, data, size);
}

}  // namespace ot::core
