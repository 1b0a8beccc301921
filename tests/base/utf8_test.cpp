// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ot::base::utf8 {
namespace {

// Checks UTF-8 reading and writing against fixed tables and seeded random text. The single-step
// readers are the base: sequence_at gives a character, its byte length and whether it was well
// formed, while next and prev move an index forwards or backwards by the same steps. The
// whole-text functions is_valid, lossy and decode are then held to what those steps add up to.
// Writing is tested separately through append and encode, which also build the expected result for
// lossy.
constexpr char32_t R = kReplacement;

// A broken sequence counts as one replacement for as long as its bytes could still begin a
// character. F0 9F 98 before "z" is therefore one replacement of size 3, but in E0 80 AF the 80
// cannot follow E0, so each byte is replaced by itself.
TEST(Utf8, ReadsEachMaximalSubpartAsOneReplacementBothWays) {
  struct Case {
    std::string_view name, in;
    // Expected steps in reading order, as character, size in bytes and validity. The sizes must
    // add up to the length of the input, or the backward walk below would not end at 0.
    std::vector<Sequence> read;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"each length",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {{U'a', 1, true}, {U'é', 2, true}, {U'€', 3, true}, {U'😀', 4, true}}},
      {"ends of each length",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       {{0x7F, 1, true},
        {0x80, 2, true},
        {0x7FF, 2, true},
        {0x800, 3, true},
        {0xFFFF, 3, true},
        {0x10000, 4, true},
        {0x10FFFF, 4, true}}},
      {"a literal U+FFFD is text", "\xEF\xBF\xBD", {{R, 3, true}}},
      {"stray continuation bytes", "\x80\xBF", {{R, 1, false}, {R, 1, false}}},
      {"bytes that start nothing",
       "\xC0\xC1\xF5\xFF",
       {{R, 1, false}, {R, 1, false}, {R, 1, false}, {R, 1, false}}},
      {"overlong", "\xE0\x80\xAF", {{R, 1, false}, {R, 1, false}, {R, 1, false}}},
      {"surrogate", "\xED\xA0\x80", {{R, 1, false}, {R, 1, false}, {R, 1, false}}},
      {"past U+10FFFF",
       "\xF4\x90\x80\x80",
       {{R, 1, false}, {R, 1, false}, {R, 1, false}, {R, 1, false}}},
      {"cut short by ASCII", "\xF0\x9F\x98z", {{R, 3, false}, {U'z', 1, true}}},
      {"cut short by a lead", "\xE2\xE2\x82\xAC", {{R, 1, false}, {U'€', 3, true}}},
      {"cut at the end", "x\xE2\x82", {{U'x', 1, true}, {R, 2, false}}},
      {"continuation after a whole character", "\xC3\xA9\x80", {{U'é', 2, true}, {R, 1, false}}},
      {"five continuation bytes", "\xF0\x9F\x98\x80\x80", {{U'😀', 4, true}, {R, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sequence> read;
    std::u32string chars;
    bool valid = true;
    for (std::size_t i = 0; i < c.in.size();) {
      read.push_back(sequence_at(c.in, i));
      // Validity comes from the flag, not from the character: a literal U+FFFD reads as R too, yet
      // is valid with size 3.
      valid = valid && read.back().valid;
      // A separate index lets next advance on its own, so its step can be compared with the size
      // from sequence_at.
      std::size_t j = i;
      chars.push_back(next(c.in, j));
      i += read.back().size;
      EXPECT_EQ(j, i);
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(decode(c.in), chars);
    EXPECT_EQ(is_valid(c.in), valid);
    EXPECT_EQ(lossy(c.in), encode(chars));
    if (valid) {
      EXPECT_EQ(lossy(c.in), c.in);
    }

    // Backwards: the same characters at the same boundaries, last first.
    std::size_t end = c.in.size();
    for (auto it = c.read.rbegin(); it != c.read.rend(); ++it) {
      // Stops the test before prev is called with nothing left in front of it.
      ASSERT_GT(end, 0u);
      const std::size_t before = end;
      EXPECT_EQ(prev(c.in, end), it->c);
      EXPECT_EQ(before - end, it->size);
    }
    EXPECT_EQ(end, 0u);
  }
}

// Long texts whose ASCII runs, characters and faults fall at every offset of the eight-byte
// steps the whole-text readers take, against the reading of one character at a time.
TEST(Utf8, WholeTextReadersAgreeWithCharacterByCharacterReading) {
  // The three plain ASCII pieces must stay first, because the common draw below picks from indexes
  // 0 to 2 only. The NUL piece needs its explicit length, since a plain literal would end at it
  // and be empty.
  const std::string_view pieces[] = {"a",
                                     "Show.S01E01.1080p",
                                     "/",
                                     "\xC3\xA9",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\x80",
                                     "\xC3",
                                     "\xE2\x82",
                                     "\xF0\x9F\x98",
                                     "\xFF",
                                     "\xED\xA0\x80",
                                     std::string_view("\0", 1)};
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    // Fixed seeds give the same texts on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
      std::string in;
      // Gives 0 to 23 pieces, so empty text is among the possible inputs.
      const int count = static_cast<int>(random() % 24);
      for (int k = 0; k < count; ++k) {
        // Mostly ASCII, as paths are: faults and characters come one piece in four.
        const std::size_t which = random() % 4 == 0 ? random() % std::size(pieces) : random() % 3;
        in.append(pieces[which]);
      }
      std::u32string chars;
      bool valid = true;
      for (std::size_t i = 0; i < in.size();) {
        const Sequence seq = sequence_at(in, i);
        valid = valid && seq.valid;
        chars.push_back(seq.c);
        i += seq.size;
      }
      ASSERT_EQ(is_valid(in), valid) << testing::PrintToString(in);
      ASSERT_EQ(lossy(in), encode(chars)) << testing::PrintToString(in);
    }
  }
}

TEST(Utf8, BackwardsReadsOnlyWhatEndsAtTheGivenByte) {
  // The character before byte 2 of "€" is its cut start, not the whole character.
  std::size_t end = 2;
  // E2 82 is an unfinished start, so it is taken as one replacement and end drops by two, from 2
  // to 0.
  EXPECT_EQ(prev("\xE2\x82\xAC", end), R);
  EXPECT_EQ(end, 0u);
}

TEST(Utf8, WritesScalarValuesAndReplacesTheRest) {
  struct Case {
    char32_t c;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    // The leading character shows that append adds to the string and keeps what was there.
    std::string out = "<";
    append(out, c.c);
    EXPECT_EQ(out.substr(1), c.bytes);
    EXPECT_EQ(encode(std::u32string(1, c.c)), c.bytes);
    // The expected answer is read off the bytes, which works only while U+FFFD itself is not in
    // the table: it is a scalar value with those same bytes.
    EXPECT_EQ(is_scalar_value(c.c), c.bytes != "\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace ot::base::utf8
