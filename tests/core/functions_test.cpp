// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/format/functions.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/format/engine.h"

namespace ot::core::format {
namespace {

// Runs a script on the shared engine with the binding `x` = "", and answers the debug form of
// its result (texts in quotes, so blanks show), or "error".
std::string call(std::string_view source) {
  // Compile failures get a prefix of their own, so a mistyped script in a case can't pass for the
  // evaluation error the case expects.
  const auto& e = engine::shared();
  auto script = e.compile(source);
  if (!script) return "compile: " + script.error().text();
  const script::Variables vars = {{"x", script::Value::text("")}};
  auto v = e.evaluate(*script, vars);
  if (!v) return "error: " + v.error().description;
  return v->debug_form();
}

// The expected text is what call answers, so a text result is written with its quotes: the script
// value a1b is expected as "a1b" in quotes, the integer 0 as a bare 0.
struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case, each with
// its name and script.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.source), c.expected) << c.source;
  }
}

// Empty means the unit value, an empty text or an empty array. A blank, 0, false and an empty map
// count as values, which is why any([(), 0, 1]) answers 0. These functions take one array, and a
// call with other arguments is reported as a function not found, with the kinds it was given.
TEST(TemplateFunctions, EmptyValuesAndLists) {
  run_cases({
      {"empty values", "[is_empty_value(()), is_empty_value(\"\"), is_empty_value([])]",
       "[true, true, true]"},
      {"not empty",
       "[is_empty_value(\" \"), is_empty_value(0), is_empty_value(false), is_empty_value(#{})]",
       "[false, false, false, false]"},
      {"any picks the first non-empty", "any([\"\", \"x\", \"y\"])", "\"x\""},
      {"any keeps the kind", "any([(), 0, 1])", "0"},
      {"any of nothing", "any([])", "()"},
      {"all_of", "all_of([\"a\", \"\", (), [], \"b\"])", "[\"a\", \"b\"]"},
      {"concat", "concat([\"a\", \"\", 1, [], \"b\"])", "\"a1b\""},
      {"concat of an array element", "concat([[1, 2], \"x\"])", "\"[1, 2]x\""},
      {"separate arguments reach none", "any(\"a\", \"b\")",
       "error: function `any(text, text)` not found"},
      {"a text instead of an array", "concat(\"ab\")", "error: function `concat(text)` not found"},
  });
}

// Width counts characters but the size limit counts bytes. With a two-byte fill, width 600000
// needs 599999 fills and one digit, 1199999 bytes in all, so it is refused although 600000 is
// below 1048576. Padding the empty x to exactly 1048576 zeros is at the limit and still allowed.
TEST(TemplateFunctions, Padding) {
  run_cases({
      {"pad an int", "pad(7, 3)", "\"007\""},
      {"never shortens", "pad(1234, 2)", "\"1234\""},
      {"negative width", "pad(\"x\", -5)", "\"x\""},
      {"method form", "\"7\".pad(2)", "\"07\""},
      {"empty fill means zero", "pad_with(5, 4, \"\")", "\"0005\""},
      {"first character of the fill", "pad_with(5, 4, \"ab\")", "\"aaa5\""},
      {"characters, not bytes", "pad_with(\"é\", 3, \"*\")", "\"**é\""},
      {"unit pads from empty", "pad((), 2)", "\"00\""},
      {"float width matches nothing", "pad(5, 2.0)", "error: function `pad(int, float)` not found"},
      {"char fill matches nothing", "pad_with(5, 4, '*')",
       "error: function `pad_with(int, int, char)` not found"},
      {"three-argument pad does not exist", "pad(5, 4, \"*\")",
       "error: function `pad(int, int, text)` not found"},
      {"huge width is refused before building", "pad(x, 9000000000000000000)",
       "error: text too long (more than 1048576 bytes)"},
      {"huge width with a wide fill", "pad_with(1, 600000, \"é\")",
       "error: text too long (more than 1048576 bytes)"},
      {"width at the limit works", "pad(x, 1048576).len()", "1048576"},
  });
}

// An article counts only with a blank right after it, so "An" stays as it is while "The " gives an
// empty rest and becomes ", The". sort_initial looks at what follows the article, so "The Wire"
// gives W and "The " gives nothing. In acronym, "(500)" gives 5 because the bracket is passed
// over, and "of" gives O, but the accented first letter of the French words keeps its lower case.
TEST(TemplateFunctions, ArticlesAndInitials) {
  run_cases({
      {"sort_name",
       "[\"The Wire\".sort_name(), \"the wire\".sort_name(), \"A Team\".sort_name(), \"An "
       "Idea\".sort_name()]",
       "[\"Wire, The\", \"wire, the\", \"Team, A\", \"Idea, An\"]"},
      {"no article",
       "[\"Anne\".sort_name(), \"Theory\".sort_name(), \"An\".sort_name(), \"The\".sort_name()]",
       "[\"Anne\", \"Theory\", \"An\", \"The\"]"},
      {"article then one blank", "\"The \".sort_name()", "\", The\""},
      {"rest is not trimmed", "\"The  Wire\".sort_name()", "\" Wire, The\""},
      {"only a blank counts", "\"The\\tWire\".sort_name()", "\"The\\tWire\""},
      {"non-ascii start", "\"Élite\".sort_name()", "\"Élite\""},
      {"sort_initial",
       "[\"The Wire\".sort_initial(), \"ßeta\".sort_initial(), \"Élite\".sort_initial(), "
       "\"\".sort_initial(), \"The \".sort_initial()]",
       "[\"W\", \"SS\", \"É\", \"\", \"\"]"},
      {"upper_initial", "[\"élan\".upper_initial(), \"\".upper_initial(), \"ßa\".upper_initial()]",
       "[\"Élan\", \"\", \"SSa\"]"},
      {"lower_initial", "\"ABC\".lower_initial()", "\"aBC\""},
      {"acronym",
       "[\"The Big Bang Theory\".acronym(), \"(500) Days of Summer\".acronym(), \"état "
       "civil\".acronym(), \"...\".acronym()]",
       "[\"TBBT\", \"5DOS\", \"éC\", \"\"]"},
      {"acronym of an int", "acronym(42)", "\"4\""},
  });
}

// The order of steps in validate_file_name shows in "Name .": blanks at the ends are dropped
// before the trailing full stops, so the blank that the removed stop uncovers stays. In
// space_with, the separator itself isn't part of a run: in "a - b" each blank becomes a dash
// beside the dash already there, giving three. The colon growth case has two inputs well under the
// limit, but 1000 colons times 10000 bytes would be 10000000 bytes.
TEST(TemplateFunctions, FileNamesSpacesAndColons) {
  run_cases({
      {"forbidden characters", "\"AC/DC: Live?\".validate_file_name()", "\"AC DC Live\""},
      {"trailing full stops", "\"Mr. Robot...\".validate_file_name()", "\"Mr. Robot\""},
      {"tab becomes one blank", "\"a\\tb\".validate_file_name()", "\"a b\""},
      {"blank before removed stops stays", "\"Name .\".validate_file_name()", "\"Name \""},
      {"control characters and DEL", "\"a\\u{1}b\\u{7f}\".validate_file_name()", "\"a b\\u{7f}\""},
      {"all of them", "\"\\\"*/:<>?\\\\|x\".validate_file_name()", "\"x\""},
      {"space", "\"The.Wire_S01  E02\".space()", "\"The Wire S01 E02\""},
      {"space_with", "\"The.Wire\".space_with(\"-\")", "\"The-Wire\""},
      {"separators at the ends go", "\"..a..\".space_with(\"-\")", "\"a\""},
      {"the separator itself joins no run", "\"a - b\".space_with(\"-\")", "\"a---b\""},
      {"first character of the separator", "\"a.b\".space_with(\"xy\")", "\"axb\""},
      {"empty separator is a blank", "\"a.b\".space_with(\"\")", "\"a b\""},
      {"char separator matches nothing", "\"a.b\".space_with('-')",
       "error: function `space_with(text, char)` not found"},
      {"colon_with empty", "\"a:b:c\".colon_with(\"\")", "\"abc\""},
      {"colon", "\"Title: Sub\".colon()", "\"Title - Sub\""},
      {"long replacement", "\"a:b\".colon_with(\"<->\")", "\"a<->b\""},
      {"replacement growth is checked first", "\":\".repeat(1000).colon_with(\"x\".repeat(10000))",
       "error: text too long (more than 1048576 bytes)"},
      {"method call leaves the variable", "let v = \"a.b\"; let w = v.space(); [v, w]",
       "[\"a.b\", \"a b\"]"},
  });
}

// Called directly from C++, without the script engine, to tell apart what the scripts can't show:
// no article is an empty optional, while an article followed by nothing is a value whose rest is
// empty.
TEST(TemplateFunctions, SplitLeadingArticle) {
  using functions::split_leading_article;
  const auto the = split_leading_article("tHe Wire");
  ASSERT_TRUE(the.has_value());
  // The article is handed back as it was written, though it was recognised without regard to case.
  EXPECT_EQ(the->article, "tHe");
  EXPECT_EQ(the->rest, "Wire");
  const auto an = split_leading_article("An ");
  ASSERT_TRUE(an.has_value());
  EXPECT_EQ(an->article, "An");
  EXPECT_EQ(an->rest, "");
  EXPECT_FALSE(split_leading_article("A").has_value());
  EXPECT_FALSE(split_leading_article("Ant Man").has_value());
  // The first character is an accented capital A in UTF-8, which must not count as the article
  // "A".
  EXPECT_FALSE(split_leading_article("\xC3\x80 la carte").has_value());
}

}  // namespace
}  // namespace ot::core::format
