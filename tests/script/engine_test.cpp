// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/engine.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ot::script {
namespace {

// Evaluates `source` and answers the debug form of its result, or "error: <description>".
std::string run(const Engine& engine, std::string_view source, const Variables& vars = {}) {
  auto script = engine.compile(source);
  // text() carries the line and position of a compile error, and the prefix keeps it apart from a
  // failure during evaluation. Compilation is not given the variables, so an undefined name shows
  // up further down as "error:", not here.
  if (!script) return "compile: " + script.error().text();
  auto v = engine.evaluate(*script, vars);
  // The error must be returned before `v` is dereferenced below. A text result cannot be mistaken
  // for an error, because its debug form starts with a quote.
  if (!v) return "error: " + v.error().description;
  return v->debug_form();
}

// Built on the first call and then shared by the grammar tests in this file. Sharing works because
// evaluation goes through a const reference and each case declares its own variables in its
// script.
const Engine& default_engine() {
  static const Engine engine;
  return engine;
}

// The members are views that own nothing, so they must point at storage that outlives the table.
// String literals do; a temporary std::string would leave a dangling view.
struct Case {
  std::string_view name;
  std::string_view source;
  std::string_view expected;
};

// Compiles and evaluates each row separately, so a `let` or `fn` in one case is not visible in the
// next. All rows share the same engine and the same `vars`.
void run_cases(const Engine& engine, const std::vector<Case>& cases, const Variables& vars = {}) {
  for (const auto& c : cases) {
    // Lives for one loop iteration and adds the case name to a failure reported inside it. Without
    // it, every row would fail at the same source location with only the script text to tell them
    // apart.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(run(engine, c.source, vars), c.expected) << c.source;
  }
}

// Where grouping matters, the expected value tells the readings apart. `2 ** 3 ** 2` is 2 ** 9 =
// 512, while grouping from the left would give 64. `-2 ** 2` is (-2) ** 2 = 4, not -4. `10 - 3 -
// 2` is 5, not 9. `true || false && false` is true only if `&&` binds first.
TEST(ScriptGrammar, ExpressionsAndPrecedence) {
  // Hex literals fill the 64 bits directly, so sixteen f digits read as -1. Text is compared and
  // indexed by code point: "é" (233) sorts after "z" (122), and "héllo"[1] is a whole 'é' rather
  // than one byte of it. Adding `()` to a text contributes nothing, hence "a1truec". A dot after
  // an int starts a method call unless a digit follows, which separates `7.to_string()` from
  // `7.5`.
  run_cases(
      default_engine(),
      {
          {"empty script", "", "()"},
          {"blank script", "  \n\t ", "()"},
          {"unit literal", "()", "()"},
          {"int forms", "[7, 1_000, 0xff, 0o17, 0b101]", "[7, 1000, 255, 15, 5]"},
          {"hex spells all bits", "0xffff_ffff_ffff_ffff", "-1"},
          {"minimum int", "-9223372036854775808", "-9223372036854775808"},
          {"mul before add", "1 + 2 * 3", "7"},
          {"left assoc sub", "10 - 3 - 2", "5"},
          {"power right assoc", "2 ** 3 ** 2", "512"},
          {"unary binds tighter than power", "-2 ** 2", "4"},
          {"parens", "(1 + 2) * 3", "9"},
          {"comparison below arithmetic", "1 + 1 == 2", "true"},
          {"and before or", "true || false && false", "true"},
          {"coalesce loosest", "() ?? 1 + 1", "2"},
          {"coalesce keeps value", "5 ?? 6", "5"},
          {"bitwise ints", "[6 & 3, 6 | 3, 6 ^ 3, 1 << 4, -16 >> 2]", "[2, 7, 5, 16, -4]"},
          {"bool bitwise", "[true & false, true | false, true ^ true]", "[false, true, false]"},
          {"int and float mix", "1 + 0.5", "1.5"},
          {"int equals float", "1 == 1.0", "true"},
          {"kinds unequal", "[1 == \"1\", 'a' == \"a\", () == ()]", "[false, false, true]"},
          {"text concat with anything", "\"a\" + 1 + true + () + 'c'", "\"a1truec\""},
          {"int plus text", "1 + \"a\"", "\"1a\""},
          {"char plus char", "'a' + 'b'", "\"ab\""},
          {"text times int", "\"ab\" * 3", "\"ababab\""},
          {"text comparison by code point", "[\"a\" < \"b\", \"Z\" < \"a\", \"é\" > \"z\"]",
           "[true, true, true]"},
          {"in",
           "[\"b\" in \"abc\", 'z' in \"abc\", 2 in [1, 2], \"k\" in #{k: 1}, 3 in 1..3, 3 in "
           "1..=3]",
           "[true, false, true, true, false, true]"},
          {"method on int literal", "7.to_string()", "\"7\""},
          {"float literal needs digit after dot", "7.5", "7.5"},
          {"char escapes", "['\\n', '\\u{e9}', '\\'', '\\x41']", "['\\n', 'é', '\\'', 'A']"},
          {"text escapes", "\"a\\tb\\\\\\\"\"", "\"a\\tb\\\\\\\"\""},
          {"backtick interpolation", "let name = \"Bo\"; `Hi ${name}, ${1 + 1}!`", "\"Hi Bo, 2!\""},
          {"backtick nested braces", "`${ #{a: 1}.a }-${ if true { \"x\" } else { \"y\" } }`",
           "\"1-x\""},
          {"backtick spans lines", "`a\nb`", "\"a\\nb\""},
          {"comments", "1 /* two /* nested */ */ + // rest\n 2", "3"},
          {"array trailing comma", "[1, 2,]", "[1, 2]"},
          {"map literal sorted", "#{b: 2, a: 1, \"c d\": [3]}",
           "#{\"a\": 1, \"b\": 2, \"c d\": [3]}"},
          {"index negative", "[1, 2, 3][-1]", "3"},
          {"text index by code point", "\"héllo\"[1]", "'é'"},
          {"map missing key is unit", "#{a: 1}.b", "()"},
          {"property equals index", "let m = #{k: 5}; m.k == m[\"k\"]", "true"},
      });
}

// Most scripts end in an expression that exposes the state left by the statements before it. The
// compound assignment row runs 7 - 2 = 5, 5 * 3 = 15, 15 % 4 = 3, 3 ** 3 = 27, 27 << 1 = 54, 54 |
// 1 = 55. The `continue` row skips even numbers and sums 1 + 3 + 5 = 9. `do ... while` tests after
// the body, so `i` reaches 1 although the condition is false at once.
TEST(ScriptGrammar, StatementsAndControlFlow) {
  // Three scope rules are easy to break here. Functions see only their parameters, yet a function
  // may be called above its definition. `exit` inside a function ends the whole script, so the
  // trailing `2` is not the result. Assigning an array copies it as far as a script can tell:
  // pushing to `b` leaves `a` at [1], while a mutating method called on a variable does change
  // that variable.
  run_cases(
      default_engine(),
      {
          {"last statement is the value", "let x = 1; x + 1", "2"},
          {"trailing semicolon keeps the value", "1; 2;", "2"},
          {"let yields unit", "let x = 1;", "()"},
          {"let without value", "let x; x", "()"},
          {"shadowing", "let x = 1; let x = x + 1; x", "2"},
          {"block scope", "let x = 1; { let x = 2; } x", "1"},
          {"block value", "{ 1; 2 }", "2"},
          {"if else chain", "let n = 5; if n < 3 { \"a\" } else if n < 6 { \"b\" } else { \"c\" }",
           "\"b\""},
          {"if without else", "if false { 1 }", "()"},
          {"if statement needs no semicolon", "let x = 1; if x == 1 { x = 2 } x", "2"},
          {"block-like expression continues with a method",
           "if true { \"ab\" } else { \"c\" }.len()", "2"},
          {"switch",
           "let x = 3; switch x { 1 => \"one\", 2 | 3 => \"few\", 4..10 => \"some\", _ => \"many\" "
           "}",
           "\"few\""},
          {"switch range, wildcard, no match",
           "[switch 5 { 4..10 => 1, _ => 2 }, switch 50 { 4..10 => 1, _ => 2 }, switch 0 { 1 => 1 "
           "}]",
           "[1, 2, ()]"},
          {"switch block arms", "switch \"a\" { \"a\" => { let y = 2; y * 2 } _ => 0 }", "4"},
          {"loop break value", "let i = 0; loop { i += 1; if i == 4 { break i * 10; } }", "40"},
          {"while", "let i = 0; let s = 0; while i < 5 { i += 1; s += i; } s", "15"},
          {"do until", "let i = 0; do { i += 1 } until i >= 3; i", "3"},
          {"do while", "let i = 0; do { i += 1 } while i < 0; i", "1"},
          {"continue", "let s = 0; for i in 0..6 { if i % 2 == 0 { continue; } s += i; } s", "9"},
          {"for over array with index",
           "let s = \"\"; for (x, i) in [\"a\", \"b\"] { s += `${i}${x}`; } s", "\"0a1b\""},
          {"for over text", "let n = 0; for c in \"héé\" { if c == 'é' { n += 1 } } n", "2"},
          {"for over map keys", "let ks = []; for k in #{b: 1, a: 2} { ks.push(k) } ks",
           "[\"a\", \"b\"]"},
          {"for inclusive range", "let s = 0; for i in 1..=4 { s += i } s", "10"},
          {"compound assignment", "let x = 7; x -= 2; x *= 3; x %= 4; x **= 3; x <<= 1; x |= 1; x",
           "55"},
          {"index assignment", "let a = [1, 2]; a[0] = 9; a[-1] += 1; a", "[9, 3]"},
          {"nested place", "let m = #{a: [1, #{b: 2}]}; m.a[1].b = 3; m.c = 4; m",
           "#{\"a\": [1, #{\"b\": 3}], \"c\": 4}"},
          {"copy on assignment", "let a = [1]; let b = a; b.push(2); [a, b]", "[[1], [1, 2]]"},
          {"top-level return", "return 5; 6", "5"},
          {"exit from a function", "fn f() { exit(\"out\"); 1 } f(); 2", "\"out\""},
          {"exit without value", "exit(); 1", "()"},
          {"functions", "fn add(a, b) { a + b } add(2, 3)", "5"},
          {"function defined after use", "let r = twice(4); fn twice(x) { x * 2 } r", "8"},
          {"a definition yields unit", "fn f() { 1 }", "()"},
          {"overload by arity", "fn f(a) { 1 } fn f(a, b) { 2 } [f(0), f(0, 0)]", "[1, 2]"},
          {"recursion", "fn fact(n) { if n <= 1 { 1 } else { n * fact(n - 1) } } fact(10)",
           "3628800"},
          {"function return", "fn f(x) { if x { return 1; } 2 } [f(true), f(false)]", "[1, 2]"},
          {"method form this", "fn describe(x) { `${this}!` } \"hi\".describe()", "\"hi!\""},
          {"method call changes this", "fn bump(x) { this += 1; } let n = 1; n.bump(); n", "2"},
          {"functions do not see script variables", "let y = 1; fn f() { y } f()",
           "error: undefined variable `y` (a function sees only its parameters)"},
          {"method call updates the variable", "let a = [3, 1]; a.push(2); a.sort(); a",
           "[1, 2, 3]"},
          {"const", "const X = 1; X + 1", "2"},
          {"const reassign", "const X = 1; X = 2", "error: cannot change the constant `X`"},
          {"const mutating method", "const A = [1]; A.push(2)",
           "error: cannot change the constant `A`"},
          {"try catch thrown", "try { throw \"bad\"; } catch (e) { `caught ${e}` }",
           "\"caught bad\""},
          {"try catch evaluation error", "try { 1 / 0 } catch (e) { e }", "\"division by zero\""},
          {"try without binding", "try { [][0] } catch { 7 }", "7"},
          {"uncaught throw", "throw 42;", "error: thrown: 42"},
      });
}

}  // namespace
}  // namespace ot::script
