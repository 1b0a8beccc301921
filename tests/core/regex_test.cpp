// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/regex.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/expected.h"

namespace ot::core {
namespace {

// Checks the regex wrapper from pattern text to match positions: which patterns
// with_unicode_classes alters, what the compiled pattern then matches, and how MatchData reports
// the result. Every test compiles through Regex::compile, which hands back either a regex or an
// error text. The tests that search pass in a MatchData of their own, which search fills and which
// may be used again for the next search.
TEST(Regex, RewriteTouchesOnlyBoundaryAndSpaceEscapes) {
  struct Case {
    std::string_view name, pattern;
    bool changed;
  };
  // An escape counts only where PCRE2 would read it as one. In \\b the first backslash escapes the
  // second, so the b is a plain letter; in []]\b the first ] is a literal member, the second
  // closes the class, and \b stands outside it.
  const Case cases[] = {
      {"plain text", "abc(d|e)+", false},
      {"digits stay PCRE2's own", R"(\d\D)", false},
      {"escaped backslash before b", R"(\\b)", false},
      {"backspace inside a class", R"([\b])", false},
      {"quoted run", R"(\Q\b\s\E)", false},
      {"word boundary", R"(\bx)", true},
      {"white space", R"(a\sb)", true},
      {"white space inside a class", R"([\s,])", true},
      {"after a class with a literal bracket", R"([]]\b)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only whether the text changes is pinned, not the replacement, so the definitions can be
    // reworded without touching this table.
    EXPECT_EQ(with_unicode_classes(c.pattern) != c.pattern, c.changed)
        << with_unicode_classes(c.pattern);
    EXPECT_OK(Regex::compile(c.pattern));
  }
}

// Word characters: Alphabetic, marks, Nd, Pc and the two join controls; white space: the
// White_Space property. PCRE2's own \w and \s differ on several of these.
TEST(Regex, UnicodeClassesFollowOurDefinitions) {
  struct Case {
    std::string_view name, pattern, subject;
    bool matches;
  };
  // In "e\xCC\x81x" the mark U+0301 stands between e and x and counts as a word character, so \b
  // finds no boundary before x. Some subjects are split in two literals because a following b is a
  // hex digit and would be read as part of the \x escape.
  const Case cases[] = {
      {"combining mark is a word character", R"(\bx)", "e\xCC\x81x", false},
      {"zero width joiner is a word character", R"(\bx)", "a\xE2\x80\x8Dx", false},
      {"zero width non-joiner is a word character", R"(\bx)", "a\xE2\x80\x8Cx", false},
      {"connector punctuation is a word character", R"(\bx)", "\xE2\x80\xBFx", false},
      {"underscore is a word character", R"(\bx)", "_x", false},
      {"non-ASCII letter is a word character", R"(\bx)", "\xC3\xA9x", false},
      {"symbol is not a word character", R"(\bx)", "\xE2\x82\xACx", true},
      {"start of text is a boundary", R"(\bx)", "x", true},
      {"end of text is a boundary", R"(x\b)", "ax", true},
      {"not a boundary inside a word", R"(a\Bx)", "ax", true},
      {"next line is white space", R"(a\sb)",
       "a\xC2\x85"
       "b",
       true},
      {"ideographic space is white space", R"(a\sb)",
       "a\xE3\x80\x80"
       "b",
       true},
      {"zero width space is not white space", R"(a\sb)",
       "a\xE2\x80\x8B"
       "b",
       false},
      {"negated white space", R"(a\Sb)", "a-b", true},
      {"fullwidth digit is a digit", R"(^\d$)", "\xEF\xBC\x91", true},
      {"dollar only at the very end", R"(x$)", "x\n", false},
      {"case folding takes the long s", R"((?i)^s$)", "\xC5\xBF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto re = Regex::compile(c.pattern);
    ASSERT_OK(re);
    MatchData m;
    EXPECT_EQ(re->search(c.subject, m), c.matches);
  }
}

TEST(Regex, GroupsAndPositions) {
  auto re = Regex::compile("(a)|(b+)");
  ASSERT_OK(re);
  EXPECT_EQ(re->group_count(), 2u);
  MatchData m;
  ASSERT_TRUE(re->search("xxbb", m));
  EXPECT_EQ(m.start(), 2u);
  EXPECT_EQ(m.end(), 4u);
  EXPECT_EQ(m.text(), "bb");
  // Group 2 took the match, so group 1 never took part. Its text is empty, as that of a group
  // matching nothing would be; only npos in start tells the two apart.
  EXPECT_EQ(m.start(1), MatchData::npos);
  EXPECT_EQ(m.text(1), "");
  EXPECT_EQ(m.text(2), "bb");
  // A failed search leaves nothing behind that could be read as a match.
  EXPECT_FALSE(re->search("xyz", m));
  EXPECT_EQ(m.start(), MatchData::npos);
}

TEST(Regex, OddSubjectsNeverMatchWrongly) {
  auto re = Regex::compile(R"(\bx\b)");
  ASSERT_OK(re);
  MatchData m;
  EXPECT_FALSE(re->search(std::string_view(), m));  // null data, zero length
  EXPECT_FALSE(re->search("\xFF x", m));            // invalid UTF-8, checked by PCRE2
  // The explicit length keeps the NUL bytes, as a view built from the bare literal would end at
  // the first one and be empty. NUL is no word character, so x at offset 1 has a boundary on both
  // sides.
  EXPECT_TRUE(re->search(std::string_view("\0x\0", 3), m));
  EXPECT_EQ(m.start(), 1u);
}

TEST(Regex, CompileErrorsAreValues) {
  const auto re = Regex::compile("(unclosed");
  ASSERT_FALSE(re.has_value());
  EXPECT_NE(re.error().find("couldn't compile the pattern (unclosed"), std::string::npos);
  EXPECT_FALSE(Regex::compile("(a)(b)(c)(d)(e)(f)(g)(h)").has_value());  // too many groups
}

TEST(Regex, MatchDataStaysUsableAcrossManySearches) {
  auto re = Regex::compile(R"((\d+))");
  ASSERT_OK(re);
  MatchData m;
  // The captured number grows from one digit to three with the same MatchData, so offsets left
  // over from an earlier search would show, for example as "1" instead of "10" after n9.
  for (int i = 0; i < 1000; ++i) {
    std::string subject = "n";
    subject += std::to_string(i);
    ASSERT_TRUE(re->search(subject, m, Regex::Subject::valid_utf8));
    ASSERT_EQ(m.text(1), std::to_string(i));
  }
}

}  // namespace
}  // namespace ot::core
