// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/similarity.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ot::core {
namespace {

// Each input goes through normalize_title alone. The expected texts are lower-cased, each run of
// separators becomes one space and none is left at the ends; a year is dropped only as four ASCII
// digits enclosed directly by the last '(' and a ')'.
TEST(NormalizeTitle, Cases) {
  struct Case {
    std::string_view in, out;
  };
  // Some literals are split after a hex escape because \x takes every hex digit that follows:
  // written in one piece, the C of "COLE" would be read as part of \x89.
  const Case cases[] = {
      {"The Office", "the office"},
      {"Breaking Bad (2008)", "breaking bad"},
      {"Title (2010) Extended", "title extended"},
      {"Title (Extended) (2010)", "title extended"},
      {"(2010) Title", "title"},
      {"Title ((2010)", "title"},
      {"Title(2010)Extended", "titleextended"},  // the text around the year stays as it was
      {"(2010) Title (US)", "2010 title us"},    // only the last '(' is looked at
      {"Title (2010 )", "title 2010"},
      {"Title (20100)", "title 20100"},
      {"Title (\xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA0)",
       "title \xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA0"},  // not ASCII digits
      {"  --Foo__Bar--  ", "foo bar"},
      {"\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole"},
      {"STRASSE \xC3\x9F", "strasse \xC3\x9F"},
      {"\xCE\xA3\xCE\x99\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
       "\xCF\x83\xCE\xB9\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x83"},  // no final sigma
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},           // full mapping: i and a combining dot
      {"\xE2\x85\xAB Monkeys", "\xE2\x85\xBB monkeys"},  // a letter number is alphanumeric
      {"\xC2\xBD Price", "\xC2\xBD price"},              // so is another number
      {"Caf\xC3\xA9\xE2\x80\x94"
       "Bar",
       "caf\xC3\xA9 bar"},  // a dash is a separator
      {"A\xFF"
       "B",
       "a b"},  // an invalid byte is a separator
      {"\xE5\xA4\xA9\xE6\xB0\x97\xE3\x81\xAE\xE5\xAD\x90",
       "\xE5\xA4\xA9\xE6\xB0\x97\xE3\x81\xAE\xE5\xAD\x90"},
      {"", ""},
      {"!!!", ""},
      {"Foo (2010)", "foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_title(c.in), c.out);
  }
}

TEST(Bigrams, CountsRepeatsAndMarksSingleCharacters) {
  EXPECT_EQ(bigrams(""), BigramCounts{});
  // A lone character has no neighbour, so it is paired with U'\0' and a one-letter title still has
  // something to compare.
  EXPECT_EQ(bigrams("x"), (BigramCounts{{{U'x', U'\0'}, 1}}));
  // Pairs overlap: "aaa" gives one at index 0 and one at index 1, both (a, a), hence a count of 2.
  EXPECT_EQ(bigrams("aaa"), (BigramCounts{{{U'a', U'a'}, 2}}));
  EXPECT_EQ(bigrams("a b"), (BigramCounts{{{U'a', U' '}, 1}, {{U' ', U'b'}, 1}}));
  // Pairs are made of code points, not bytes: the two bytes of é and the t form a single pair.
  EXPECT_EQ(bigrams("\xC3\xA9t"), (BigramCounts{{{U'\u00E9', U't'}, 1}}));
}

TEST(TitleSimilarity, Scores) {
  struct Case {
    std::string_view a, b;
    double score;
  };
  // A score is twice the shared pairs over the pairs of both normalized titles. "abc" and "abd"
  // share ab out of 2 + 2 pairs, so 2 * 1 / 4 = 0.5; "aaa" holds aa twice and "aa" once, so one is
  // shared out of 3 and the score is 2/3.
  const Case cases[] = {
      {"The Office", "the office", 1.0},
      {"Breaking Bad (2008)", "Breaking Bad", 1.0},
      {"abc", "abd", 0.5},
      {"a", "b", 0.0},
      {"a", "a", 1.0},
      {"a", "ab", 0.0},
      {"", "x", 0.0},
      {"!!!", "", 1.0},
      {"aaa", "aa", 2.0 / 3.0},
      {"The Office (US)", "The Office", 18.0 / 21.0},
      {"House", "House of Cards", 8.0 / 17.0},
      {"Lost", "Lost Girl", 6.0 / 11.0},
      {"night", "nacht", 0.25},
      {"\xC3\x89"
       "cole",
       "ecole", 0.75},  // é and e are different characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_DOUBLE_EQ(title_similarity(c.a, c.b), c.score);
    // Swapping the arguments must not change the score.
    EXPECT_DOUBLE_EQ(title_similarity(c.b, c.a), c.score);
  }
}

// The fast comparison (stack buffers, a hash table of pair counts) must agree with the plain
// definition on the pair multisets, for short titles and for ones that spill to the heap.
TEST(TitleSimilarity, AgreesWithThePairMultisetDefinition) {
  const auto reference = [](std::string_view a, std::string_view b) {
    const std::string na = normalize_title(a);
    const std::string nb = normalize_title(b);
    // Equal texts are settled before any counting: two titles that both normalize to nothing have
    // no pairs, and the last line would score them 0 instead of 1.
    if (na == nb) return 1.0;
    const BigramCounts pa = bigrams(na);
    const BigramCounts pb = bigrams(nb);
    std::uint64_t total = 0;
    std::uint64_t shared = 0;
    for (const auto& [pair, n] : pa) {
      total += n;
      // A repeated pair is shared only as often as the side with fewer of it has it.
      if (auto it = pb.find(pair); it != pb.end()) shared += std::min(n, it->second);
    }
    for (const auto& [pair, n] : pb) total += n;
    return total == 0 ? 0.0 : 2.0 * static_cast<double>(shared) / static_cast<double>(total);
  };
  // The fixed seed gives the same titles on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // Whole strings are picked, not bytes, so multi-byte characters stay intact; brackets, digits
  // and separators exercise normalization too.
  const std::vector<std::string_view> alphabet = {
      "a", "b", "c", "A", " ", ".", "1", "(", ")", "2", "\xC3\xA9", "\xC3\x89", "\xE5\xA4\xA9",
      "-"};
  for (int round = 0; round < 3000; ++round) {
    // Lengths count alphabet entries and may be 0: up to 599 in every tenth round, up to 23 in the
    // others.
    const std::size_t max_length = round % 10 == 0 ? 600 : 24;
    std::string a, b;
    for (std::size_t n = rng() % max_length; n > 0; --n) a += alphabet[rng() % alphabet.size()];
    for (std::size_t n = rng() % max_length; n > 0; --n) b += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(a + " / " + b);
    const double score = title_similarity(a, b);
    ASSERT_DOUBLE_EQ(score, reference(a, b));
    ASSERT_GE(score, 0.0);
    ASSERT_LE(score, 1.0);
  }
}

// Titles sharing `shared` of the query's 20 pairs, 20 pairs each: the score is shared / 20.
std::string candidate_sharing(std::size_t shared) {
  const std::string query = "abcdefghijklmnopqrstu";
  // shared + 1 leading letters hold exactly `shared` pairs. For 7 the title starts "abcdefgh", and
  // the digits filling it up to 21 characters match nothing in the query: 2 * 7 / 40 = 0.35.
  std::string title = query.substr(0, shared + 1);
  for (std::size_t i = title.size(); i < query.size(); ++i)
    title += static_cast<char>('0' + i % 10);
  return title;
}

TEST(BestCandidate, HighestQualifyingScoreEarlierOnTies) {
  const std::string_view query = "abcdefghijklmnopqrstu";
  const std::string s20 = candidate_sharing(4), s30 = candidate_sharing(6),
                    s35 = candidate_sharing(7), s50 = candidate_sharing(10),
                    s70 = candidate_sharing(14);
  ASSERT_DOUBLE_EQ(title_similarity(query, s35), 0.35);
  // Compared exactly, since ASSERT_DOUBLE_EQ tolerates a few units in the last place and a score
  // just under the threshold would not test the boundary.
  ASSERT_EQ(title_similarity(query, s35), kMinTitleSimilarity);  // exactly the threshold
  struct Case {
    std::string_view name;
    std::vector<std::string_view> titles;
    // Index into `titles`, or nullopt when no title reaches the threshold.
    std::optional<std::size_t> best;
  };
  const Case cases[] = {
      {"the later of two equal scores never wins", {s50, s70, s70}, 1},
      {"a strictly better later one does", {s35, s50, s70}, 2},
      {"an earlier better one stays", {s70, s50}, 0},
      {"below the threshold", {s20, s30}, std::nullopt},
      {"exactly the threshold", {s35}, 0},
      {"low scores are passed over", {s20, s35, s30}, 1},
      {"an exact title", {s70, "ABCDEFGHIJKLMNOPQRSTU"}, 1},
      {"no candidates", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(best_candidate(query, c.titles), c.best);
  }
}

}  // namespace
}  // namespace ot::core
