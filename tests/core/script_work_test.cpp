// SPDX-License-Identifier: GPL-3.0-or-later
// The script limits count the work text functions do, not only the steps: a scheme that calls a
// function on large texts over and over stops at the operation bound after a handful of calls,
// so no render within the limits holds up the window for long.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/format/engine.h"
#include "core/format/expression.h"

namespace ot::core::format {
namespace {

struct Calls {
  std::string outcome;  // the value's debug form, or the error's description
  std::size_t calls = 0;
};

// Runs `setup`, then `call` in an endless loop on the shared engine, counting the calls that
// returned (one printed line each) until the evaluation stops.
Calls run_calls(std::string_view setup, std::string_view call) {
  Calls run;
  const script::ScopedStandardOutput lines([&](std::string_view) { ++run.calls; });
  const std::string source =
      std::string(setup) + "; loop { let r = " + std::string(call) + "; print(\"\"); }";
  const auto& e = engine::shared();
  auto script = e.compile(source);
  if (!script) {
    run.outcome = "compile: " + script.error().text();
    return run;
  }
  auto v = e.evaluate(*script);
  run.outcome = v ? v->debug_form() : v.error().description;
  return run;
}

struct Case {
  std::string_view name;
  std::string_view setup;
  std::string_view call;
  // The calls the bound may let through: the work of one call (in the comment) against what
  // about 10 ms allows. Counting steps alone let each of these run hundreds or thousands of
  // times, or over 25 times a megabyte.
  std::size_t max_calls;
};

TEST(ScriptWork, TextFunctionsOnLargeInputsStopAtTheOperationBound) {
  const std::vector<Case> cases = {
      // a megabyte of matches: a million pieces appended
      {"replace every byte", R"(let s = "x".repeat(1000000))", R"(s.replace("x", "y"))", 1},
      {"replace a char", R"(let s = "x".repeat(1000000))", "s.replace('x', 'y')", 1},
      // a megabyte searched and copied
      {"replace nothing", R"(let s = "x".repeat(1000000))", R"(s.replace("q", "y"))", 2},
      {"repeat", R"(let s = "x")", "s.repeat(1000000)", 13},
      {"text times int", R"(let s = "x")", "s * 1000000", 13},
      {"concatenation", R"(let s = "x".repeat(1000000))", R"(s + "y")", 13},
      {"interpolation", R"(let s = "x".repeat(500000))", "`${s}${s}`", 13},
      {"pad", R"(let s = "x")", "pad(s, 1000000)", 13},
      {"pad_with", R"(let s = "x")", R"(pad_with(s, 500000, "é"))", 13},
      // ten thousand new texts
      {"split", R"(let s = "x,".repeat(10000))", R"(s.split(","))", 3},
      {"split by char", R"(let s = "x,".repeat(10000))", "s.split(',')", 3},
      {"split between characters", R"(let s = "x".repeat(10000))", R"(s.split(""))", 3},
      {"split at blanks", R"(let s = "x ".repeat(10000))", "s.split()", 3},
      {"chars", R"(let s = "x".repeat(10000))", "s.chars()", 16},
      {"keys of a map", "let m = #{}; for i in 0..1000 { m[`k${i}`] = i }", "m.keys()", 30},
      // ten thousand elements joined or formed into a text
      {"join", R"(let a = "x".repeat(10000).chars())", R"(a.join(""))", 100},
      {"concat", R"(let a = "x".repeat(10000).chars())", "concat(a)", 100},
      {"to_string of an array", R"(let a = "x".repeat(10000).chars())", "a.to_string()", 100},
      // a hundred thousand characters case-mapped or classified
      {"to_upper", R"(let s = "é".repeat(50000))", "s.to_upper()", 2},
      {"to_lower", R"(let s = "X".repeat(100000))", "s.to_lower()", 2},
      {"trim", R"(let s = " ".repeat(100000) + "x")", "s.trim()", 2},
      {"space_with", R"(let s = "a.".repeat(50000))", R"(s.space_with("-"))", 2},
      {"validate_file_name", R"(let s = "a:".repeat(50000))", "s.validate_file_name()", 2},
      {"acronym", R"(let s = "a ".repeat(50000))", "s.acronym()", 2},
      {"upper_initial", R"(let s = "x".repeat(100000))", "s.upper_initial()", 2},
      // a hundred thousand characters read one by one
      {"len", R"(let s = "é".repeat(50000))", "s.len()", 6},
      {"reverse", R"(let s = "é".repeat(50000))", "s.reverse()", 6},
      {"index", R"(let s = "é".repeat(50000))", "s[49999]", 6},
      {"sub_string", R"(let s = "é".repeat(50000))", "s.sub_string(49990, 5)", 6},
      // a megabyte searched at every byte for a needle that almost matches
      {"contains", R"(let s = "a".repeat(1000000); let t = "a".repeat(15) + "b")", "s.contains(t)",
       2},
      {"in", R"(let s = "a".repeat(1000000); let t = "a".repeat(1000) + "b")", "t in s", 2},
      {"index_of", R"(let s = "a".repeat(1000000); let t = "a".repeat(15) + "b")", "s.index_of(t)",
       2},
      // a map of long keys looked up
      {"map lookup",
       R"(let k = "x".repeat(10000); let m = #{}; for i in 0..60 { m[k + i] = i }; let q = k + "5")",
       "m[q]", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Calls run = run_calls(c.setup, c.call);
    EXPECT_EQ(run.outcome, "too many operations (more than 100000)");
    EXPECT_LE(run.calls, c.max_calls);
  }
}

TEST(ScriptWork, ASchemeThatSpendsTheLimitsFailsWithTheLimitsText) {
  // Ten megabyte-sized replaces used to render after half a second.
  const std::string slow =
      R"({let s = "x".repeat(1000000); let t = ""; for i in 0..10 { t = s.replace("x","y"); } n})";
  const Bindings show = {{"n", "The Show"}};
  auto f = ExpressionFormat::compile(slow);
  ASSERT_TRUE(f.has_value());
  auto out = f->format(show);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ExpressionError::Kind::Limit);
  EXPECT_EQ(out.error().text(), "the naming scheme's script ran too long: " + slow);
  // The other segments still render: only a render that yields nothing fails.
  auto with_text = ExpressionFormat::compile("{n} " + slow);
  ASSERT_TRUE(with_text.has_value());
  EXPECT_EQ(with_text->format(show).value_or("error"), "The Show ");
}

TEST(ScriptWork, EachLimitIsNamed) {
  const Bindings none;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{loop {}}", "the naming scheme's script ran too long: {loop {}}"},
      {"{fn f() { f() } f()}",
       "the naming scheme's script nested its calls too deeply: {fn f() { f() } f()}"},
      {R"({"x".repeat(2000000)})",
       R"(the naming scheme's script made a value too large: {"x".repeat(2000000)})"},
      // The first limit met is the one named; a plain failure names none.
      {"{loop {}}{x}", "the naming scheme's script ran too long: {loop {}}{x}"},
      {"{x}", "expression yields empty value: {x}"},
      {"{throw 1}", "expression yields empty value: {throw 1}"},
  };
  for (const auto& [scheme, text] : cases) {
    SCOPED_TRACE(scheme);
    auto f = ExpressionFormat::compile(scheme);
    ASSERT_TRUE(f.has_value());
    auto out = f->format(none);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), text);
  }
}

TEST(ScriptWork, ErrorsQuoteALongSchemeCut) {
  // The first 300 characters, then "…"; counted in characters, so "é" is never split.
  std::string accented = "{loop {} /* ";
  std::string accented_quoted = accented;
  for (int i = 0; i < 400; ++i) accented += "é";
  accented += " */}";
  for (int i = 0; i < 288; ++i) accented_quoted += "é";
  std::string exact = "{x}";  // 300 characters that render nothing, quoted whole
  for (int i = 0; i < 99; ++i) exact += "{ }";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{x" + std::string(400, 'a'),
       "syntax error in expression `{x" + std::string(298, 'a') + "…`: missing '}'"},
      {accented, "the naming scheme's script ran too long: " + accented_quoted + "…"},
      {exact + "{ }", "expression yields empty value: " + exact + "…"},
      {exact, "expression yields empty value: " + exact},
  };
  for (const auto& [scheme, text] : cases) {
    SCOPED_TRACE(text);
    auto f = ExpressionFormat::compile(scheme);
    const auto out = f ? f->format(Bindings{}) : tl::make_unexpected(f.error());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), text);
  }
}

}  // namespace
}  // namespace ot::core::format
