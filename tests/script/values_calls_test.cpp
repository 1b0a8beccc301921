// SPDX-License-Identifier: GPL-3.0-or-later
// Text forms of values, call resolution, compile errors with their places, and the standard
// library's edges.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "script/engine.h"

namespace ot::script {
namespace {

// One engine serves text_of and the scope test. The last test also relies on it being a different
// object from its own local engine.
const Engine& engine() {
  static const Engine e;
  return e;
}

// The text form of the result (what a template segment would contribute), or the error.
std::string text_of(std::string_view source) {
  auto script = engine().compile(source);
  // Uses text(), not the bare description, because the compile error tests compare the line and
  // position as well.
  if (!script) return "compile: " + script.error().text();
  auto v = engine().evaluate(*script);
  if (!v) return "error: " + v.error().description;
  // A text at the top level comes out without quotes, so cases expect `STRASSE` and not
  // `"STRASSE"`. Texts inside an array or map still appear quoted.
  return v->text_form();
}

// All three members are views, so rows must be written with string literals or other storage that
// lives longer than the table.
struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view expected;
};

// Evaluates every row on the shared engine without host variables, so a name used in a script must
// be defined by that script or it is an error.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.source), c.expected) << c.source;
  }
}

// Only the outermost value uses the text form; elements of arrays and maps use the debug form. So
// `()` alone gives nothing but shows as `()` inside an array, and the char 'x' loses its quotes
// only when it stands alone.
TEST(ScriptValues, TextForms) {
  // Floats keep a `.0` when whole, so they cannot be taken for ints, and negative zero loses its
  // sign. 9999999827968.0 is still written out in full, while 9999999827969.0 switches to
  // 9.999999827969e12. 0.1 + 0.2 prints the shortest digits that read back as the same double,
  // which is why the trailing 4 appears.
  run_cases({
      {"unit adds nothing", "()", ""},
      {"bool", "true", "true"},
      {"negative int", "-42", "-42"},
      {"float zero", "0.0", "0.0"},
      {"negative zero", "-0.0", "0.0"},
      {"whole float", "3.0", "3.0"},
      {"fraction", "2.5", "2.5"},
      {"shortest round trip", "0.1 + 0.2", "0.30000000000000004"},
      {"large fixed", "9999999827968.0", "9999999827968.0"},
      {"exponent above the bound", "1e20", "1e20"},
      {"exponent just above", "9999999827969.0", "9.999999827969e12"},
      {"small exponent", "1.5e-20", "1.5e-20"},
      {"small fixed", "0.001", "0.001"},
      {"below the small bound", "1e-14", "1e-14"},
      {"negative exponent form", "-2e30", "-2e30"},
      {"nan and infinities", "[0.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0]", "[NaN, inf, -inf]"},
      {"char", "'x'", "x"},
      {"text", "\"a b\"", "a b"},
      {"array uses debug forms", "[1, \"a\", 'c', (), 2.0, [true]]",
       "[1, \"a\", 'c', (), 2.0, [true]]"},
      {"text escaped inside array", "[\"q\\\"\\n\"]", "[\"q\\\"\\n\"]"},
      {"map in key order", "#{b: 2, a: \"x\"}", "#{\"a\": \"x\", \"b\": 2}"},
      {"empty containers", "[[], #{}]", "[[], #{}]"},
      {"range", "1..=3", "1..=3"},
  });
}

// A method call puts the receiver in front as the first argument, so `"a".len(1)` is looked up as
// len(text, int) and fails on its count. Kinds must match exactly: an int, a float and a char are
// not converted to fit a parameter, and the message lists the kinds that were tried.
TEST(ScriptCalls, ResolutionByNameCountAndKinds) {
  // Script functions are matched by name and number of parameters, without kinds, and come before
  // the library. `fn len(x)` therefore replaces the one-argument len for every kind, while `fn
  // len(x, y)` leaves it reachable.
  run_cases({
      {"method form equals function form", "[\"ab\".len(), len(\"ab\")]", "[2, 2]"},
      {"kind selects the overload", "[len([1, 2, 3]), len(#{a: 1}), len(\"héllo\")]", "[3, 1, 5]"},
      {"no conversion: float is not int", "\"abc\".sub_string(1.0)",
       "error: function `sub_string(text, float)` not found"},
      {"no conversion: char is not text", "\"abc\".starts_with('a')",
       "error: function `starts_with(text, char)` not found"},
      {"unknown function", "frobnicate(1, \"x\")",
       "error: function `frobnicate(int, text)` not found"},
      {"wrong count", "\"a\".len(1)", "error: function `len(text, int)` not found"},
      {"script function comes first", "fn len(x) { 99 } len(\"abc\")", "99"},
      {"script function of another arity does not hide", "fn len(x, y) { 99 } len(\"abc\")", "3"},
      {"template names have no second meaning", "pad(5, 2.0)",
       "error: function `pad(int, float)` not found"},
      {"undefined variable", "nope + 1", "error: undefined variable `nope`"},
  });
}

// Positions and lengths in text count characters. In "héllo" the first "l" is at index 2, although
// its UTF-8 byte offset is 3 because é takes two bytes. Case mapping may change the length, as
// "straße" becomes "STRASSE". split with a separator keeps empty pieces; without one it splits on
// white space and drops them.
TEST(ScriptCalls, StandardLibrary) {
  // The array row starts with [3, 1, 2]: pop takes 2, insert gives [9, 3, 1], and remove(1) takes
  // 3, leaving [9, 1]. In slice, -1 counts from the end and an end of 10 is cut to the length, so
  // [1, 2].slice(-1, 10) is [2]; a start past the end gives an empty array. max(1.5, 2) turns its
  // result into the float 2.0, whereas sort compares ints with floats but leaves each element's
  // kind alone.
  run_cases({
      {"type_of",
       "[type_of(()), type_of(1), type_of(1.5), type_of('c'), type_of(\"t\"), type_of([]), "
       "type_of(#{})]",
       "[\"()\", \"int\", \"float\", \"char\", \"text\", \"array\", \"map\"]"},
      {"conversions",
       "[to_int(2.9), to_int(\"-12\"), to_float(3), to_char(233), parse_int(\"ff\", 16), "
       "parse_float(\"2.5\")]",
       "[2, -12, 3.0, 'é', 255, 2.5]"},
      {"bad parse", "parse_int(\"12x\")", "error: cannot parse \"12x\" as an int"},
      {"to_int of nan", "to_int(0.0 / 0.0)", "error: cannot convert NaN to an int"},
      {"case mapping is full", "\"straße\".to_upper()", "STRASSE"},
      {"trim uses unicode white space", "\"\\u{3000} a \\t\".trim()", "a"},
      {"text searches",
       "[\"abc\".contains(\"bc\"), \"abc\".contains('z'), \"héllo\".index_of(\"l\"), "
       "\"abc\".index_of(\"x\")]",
       "[true, false, 2, -1]"},
      {"sub_string counts characters",
       "[\"héllo\".sub_string(1, 3), \"héllo\".sub_string(-2), \"ab\".sub_string(5)]",
       "[\"éll\", \"lo\", \"\"]"},
      {"replace", "[\"a.b.c\".replace(\".\", \"--\"), \"aXa\".replace('a', 'b')]",
       "[\"a--b--c\", \"bXb\"]"},
      {"split", "[\"a,b,,c\".split(\",\"), \"  a  b \".split(), \"ab\".split(\"\")]",
       "[[\"a\", \"b\", \"\", \"c\"], [\"a\", \"b\"], [\"a\", \"b\"]]"},
      {"chars, reverse, repeat, truncate",
       "[\"hé\".chars(), \"héllo\".reverse(), \"ab\".repeat(2), \"héllo\".truncate(2)]",
       "[['h', 'é'], \"olléh\", \"abab\", \"hé\"]"},
      {"numbers",
       "[abs(-3), sign(-2.5), min(1, 2), max(1.5, 2), floor(2.7), ceiling(2.1), round(2.5), "
       "int(-2.7), sqrt(16)]",
       "[3, -1, 1, 2.0, 2.0, 3.0, 3.0, -2.0, 4.0]"},
      {"pow and parity", "[pow(2, 10), is_even(4), is_odd(4), is_nan(0.0 / 0.0)]",
       "[1024, true, false, true]"},
      {"array functions",
       "let a = [3, 1, 2]; let p = a.pop(); a.insert(0, 9); let r = a.remove(1); [a, p, r, "
       "a.first(), a.last()]",
       "[[9, 1], 2, 3, 9, 1]"},
      {"shift and clear", "let a = [1, 2]; let f = a.shift(); let b = a; a.clear(); [f, a, b]",
       "[1, [], [2]]"},
      {"search and join",
       "let a = [\"x\", 1, 'c']; [a.contains(1), a.index_of('c'), a.join(\"-\"), [].first()]",
       "[true, 2, \"x-1-c\", ()]"},
      {"sort returns and changes",
       "let a = [\"b\", \"a\"]; let s = a.sort(); [a, s, [2, 1.5, 3].sort()]",
       "[[\"a\", \"b\"], [\"a\", \"b\"], [1.5, 2, 3]]"},
      {"sort refuses mixed kinds", "[1, \"a\"].sort()",
       "error: `sort` needs an array of numbers only, texts only or chars only"},
      {"slice clamps", "[[1, 2, 3, 4].slice(1, 3), [1, 2].slice(-1, 10), [1].slice(3, 1)]",
       "[[2, 3], [2], []]"},
      {"map functions",
       "let m = #{b: 1, a: 2}; let r = m.remove(\"b\"); [m.keys(), m.values(), m.contains(\"a\"), "
       "m.get(\"z\"), r, m.len()]",
       "[[\"a\"], [2], true, (), 1, 1]"},
      {"array concatenation", "[1] + [2, 3]", "[1, 2, 3]"},
  });
}

// Integer arithmetic must report overflow instead of wrapping. 4611686018427387904 is 2 ** 62, so
// doubling it gives 2 ** 63, one more than the largest int. The minimum has no positive
// counterpart, which is why negating it, taking its abs and dividing it by -1 all fail.
TEST(ScriptErrors, ArithmeticFaultsAreEvaluationErrors) {
  // There is no truthiness: conditions and `&&` take bools only, so `1 && true` is an error.
  // Equality between different kinds answers false in the grammar tests, but ordering them, as in
  // `1 < "a"`, is an error.
  run_cases({
      {"add overflow", "9223372036854775807 + 1", "error: integer overflow in `+`"},
      {"mul overflow", "4611686018427387904 * 2", "error: integer overflow in `*`"},
      {"negate minimum", "let m = -9223372036854775808; -m", "error: integer overflow in `-`"},
      {"min divided by minus one", "-9223372036854775808 / -1", "error: integer overflow in `/`"},
      {"division by zero", "1 / 0", "error: division by zero"},
      {"remainder by zero", "1 % 0", "error: remainder by zero"},
      {"power overflow", "2 ** 63", "error: integer overflow in `**`"},
      {"negative int power", "2 ** -1",
       "error: negative exponent in an integer power (use a float)"},
      {"shift out of range", "1 << 64", "error: shift amount out of range (0 to 63)"},
      {"abs of minimum", "abs(-9223372036854775808)", "error: integer overflow in `abs`"},
      {"kind mismatch", "1 - \"a\"", "error: cannot apply `-` to int and text"},
      {"condition must be bool", "if 1 { 2 }", "error: a condition must be a bool, found int"},
      {"and needs bools", "1 && true", "error: `&&` needs bools, found int"},
      {"index out of range", "[1][1]", "error: index 1 out of range for an array of 1 elements"},
      {"compare kinds", "1 < \"a\"", "error: cannot compare int with text"},
      {"iterate int", "for x in 5 {}", "error: cannot iterate over int"},
  });
}

// Lines and positions start at 1 and count characters, not bytes. `pad(n, 2` has 8 characters, so
// the missing parenthesis is reported at 9. `"é" + é +` has 9 characters but 11 bytes, and its end
// is position 10.
TEST(ScriptErrors, CompileErrorsCarryLineAndPosition) {
  // The place is where the problem starts, which need not be where the parser stopped. An
  // unterminated text or comment points at its opening mark. In "`a ${1 + `" the second backtick,
  // at position 10, opens a new text inside the interpolation, and that inner text is the one
  // reported. 9223372036854775808 is refused alone but accepted behind a minus sign as the minimum
  // int.
  run_cases({
      {"unclosed argument list", "pad(n, 2",
       "compile: expecting ')' to close the argument list (line 1, position 9)"},
      {"two names side by side", "video codec",
       "compile: expecting ';' between statements, found name `codec` (line 1, position 7)"},
      {"name then method", "show name.to_upper()",
       "compile: expecting ';' between statements, found name `name` (line 1, position 6)"},
      {"second line", "let a = 1;\nlet = 2",
       "compile: expecting a variable name after `let` (line 2, position 5)"},
      {"position counts characters", "\"é\" + é +",
       "compile: expecting an expression, found the end of the script (line 1, position 10)"},
      {"unterminated text", "\"abc", "compile: unterminated text (line 1, position 1)"},
      {"unterminated comment", "1 /* x", "compile: unterminated comment (line 1, position 3)"},
      {"bad escape", "\"\\q\"", "compile: unknown escape sequence (line 1, position 2)"},
      {"integer too large", "9223372036854775808",
       "compile: integer literal is too large (line 1, position 1)"},
      {"stray character", "1 @ 2", "compile: unexpected character `@` (line 1, position 3)"},
      {"fn inside block", "{ fn f() {} }",
       "compile: functions can only be defined at the top level of a script (line 1, position 3)"},
      {"break outside loop", "break;", "compile: `break` outside a loop (line 1, position 1)"},
      {"duplicate function", "fn f(a) {} fn f(b) {}",
       "compile: function `f` with 1 parameter is already defined (line 1, position 12)"},
      {"assign to a call", "f() = 1",
       "compile: cannot assign to this expression (line 1, position 5)"},
      {"keyword as name", "let if = 1",
       "compile: expecting a variable name after `let` (line 1, position 5)"},
      {"unbalanced interpolation", "`a ${1 + `",
       "compile: unterminated backtick text (line 1, position 10)"},
  });
}

TEST(ScriptOutput, PrintAndDebugWriteWholeLines) {
  std::vector<std::string> lines;
  // The callback writes to `lines` by reference, so `lines` is declared first and outlives the
  // engine. Each view is copied into an owned string, so the test does not depend on how long the
  // engine keeps its buffer.
  const Engine e({}, [&](std::string_view line) { lines.emplace_back(line); });
  auto script = e.compile("print(\"hi\"); print([1, \"a\"]);\n  debug(\"x\"); print(())");
  ASSERT_TRUE(script.has_value());
  auto v = e.evaluate(*script);
  ASSERT_TRUE(v.has_value());
  // The value of the last statement is the script's value, and print yields unit.
  EXPECT_TRUE(v->is_unit());
  // One entry per call proves that the text and its newline arrive together. print uses the text
  // form, so `hi` has no quotes and `()` leaves only the newline; debug uses the debug form and
  // adds the place.
  EXPECT_EQ(lines, (std::vector<std::string>{"hi\n", "[1, \"a\"]\n", "2:3 | \"x\"\n", "\n"}));
}

TEST(ScriptScope, GlobalsAreReadOnDemandAndAssignable) {
  // The key "show name" contains a space, so no script can spell it as a variable. It must do no
  // harm to a script that reads only `n`.
  const Variables vars = {{"n", Value::text("Show")}, {"show name", Value::text("X")}};
  auto script = engine().compile("n = n + \"!\"; n");
  ASSERT_TRUE(script.has_value());
  auto v = engine().evaluate(*script, vars);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->text_form(), "Show!");
  EXPECT_EQ(vars.at("n").as_text(), "Show");  // the caller's values never change
  // Runs against the same `vars` after the script above assigned to `n`. chars() gives the four
  // characters of "Show", and the push makes five.
  auto push = engine().compile("let a = n.chars(); a.push('?'); a.len()");
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ(engine().evaluate(*push, vars)->as_int(), 5);
}

TEST(ScriptEngine, HostFunctionsComeBeforeTheStandardLibrary) {
  // A local engine, because registering a function changes it and the shared one must keep its
  // standard `len`.
  Engine e;
  // Registered before compiling. The signature names only Text, so this replaces len for texts and
  // leaves the overload for arrays. The unary plus turns the captureless lambda into a plain
  // function pointer.
  e.register_function(
      {"len", {Kind::Text}, +[](CallContext&, std::span<Value>) -> tl::expected<Value, EvalError> {
         // No real length is negative, so -1 in the result shows that the host function ran.
         return Value::integer(-1);
       }});
  auto own = e.compile("[len(\"abc\"), len([1])]");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(e.evaluate(*own)->debug_form(), "[-1, 1]");
  // A script of another engine is refused rather than run against the wrong tables.
  auto foreign = engine().compile("1");
  // The script must compile on its own engine first, so that the failure below can only come from
  // evaluating it on the other one.
  ASSERT_TRUE(foreign.has_value());
  EXPECT_FALSE(e.evaluate(*foreign).has_value());
}

}  // namespace
}  // namespace ot::script
