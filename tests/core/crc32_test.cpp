// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crc32.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ot::core {
namespace {

// The expected values come from zlib. The inner call with a null pointer returns zlib's starting
// value, and the cast is needed because zlib's result type can be wider than 32 bits.
std::uint32_t reference(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}

// CBF43926 is the well-known CRC-32 of the nine digits. An update with no bytes must leave the
// value as it was, even with a null pointer.
TEST(Crc32, TheCheckValue) {
  constexpr std::string_view kCheck = "123456789";
  EXPECT_EQ(crc32_update(0, reinterpret_cast<const std::uint8_t*>(kCheck.data()), kCheck.size()),
            0xCBF43926u);
  EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
}

TEST(Crc32, MatchesZlibOverRandomLengthsAndAlignments) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 random(20240917);
  constexpr std::size_t kMax = 3 << 20;
  // The 64 spare bytes leave room for the largest offset, 63, in front of the longest length,
  // kMax.
  std::vector<std::uint8_t> data(kMax + 64);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());

  std::uniform_int_distribution<std::size_t> offset(0, 63);
  // Short lengths, around the vector widths, and up to a few MiB.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  std::uniform_int_distribution<std::size_t> any_length(0, kMax);
  for (int i = 0; i < 40; ++i) lengths.push_back(any_length(random));
  lengths.push_back(kMax);

  for (const std::size_t n : lengths) {
    const std::uint8_t* start = data.data() + offset(random);
    SCOPED_TRACE(testing::Message() << n << " bytes at offset " << (start - data.data()));
    const std::uint32_t whole = reference(start, n);
    ASSERT_EQ(crc32_update(0, start, n), whole);

    // Fed in pieces of any sizes, the result is the same.
    std::uniform_int_distribution<std::size_t> piece(0, n / 3 + 1);
    std::uint32_t crc = 0;
    for (std::size_t done = 0; done < n;) {
      // A piece may be 0 bytes long, which tests empty updates in mid-stream. The upper bound is
      // at least 1, so the loop can advance, and std::min cuts the last piece to what is left.
      const std::size_t len = std::min(piece(random), n - done);
      crc = crc32_update(crc, start + done, len);
      done += len;
    }
    ASSERT_EQ(crc, whole);
  }
}

TEST(Crc32, PiecesCombineIntoTheWhole) {
  std::mt19937_64 random(7);
  // Exactly the size of the largest case, 1 MiB plus 300 bytes; a longer case needs a larger
  // buffer.
  std::vector<std::uint8_t> data((1 << 20) + 300);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  struct Case {
    std::size_t a, b;  // the two pieces' lengths
  };
  const Case cases[] = {
      {0, 0},
      {0, 7},
      {7, 0},
      {1, 1},
      {3, 4},
      // The second piece a power of two long, one byte past one, or the size read at a time.
      {100, 256},
      {100, 257},
      {5, 256 * 1024},
      {256 * 1024, 256 * 1024 + 33},
      {1 << 20, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " bytes");
    const std::uint8_t* a = data.data();
    // The second piece follows the first directly, so the reference can run over both as one
    // block. Its checksum starts afresh from 0, and combining needs its length too.
    const std::uint8_t* b = data.data() + c.a;
    const std::uint32_t crc_a = crc32_update(0, a, c.a);
    const std::uint32_t crc_b = crc32_update(0, b, c.b);
    EXPECT_EQ(crc32_combine(crc_a, crc_b, c.b), reference(a, c.a + c.b));
  }
}

}  // namespace
}  // namespace ot::core
