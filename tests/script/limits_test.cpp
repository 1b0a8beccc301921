// SPDX-License-Identifier: GPL-3.0-or-later
// Every limit ends in an error value: nothing crashes, hangs or runs away with memory.
#include <pthread.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "script/engine.h"

namespace ot::script {
namespace {

// Runs a script without host variables and folds the three ways it can end, refused at compile
// time, failed in evaluation or finished, into one comparable string. The prefix shows which stage
// stopped it.
std::string outcome(const Engine& e, std::string_view source) {
  auto script = e.compile(source);
  // Uses the description alone, which has no line and position, so the expected strings need not
  // say where in a generated script of thousands of characters the parser gave up.
  if (!script) return "compile: " + script.error().description;
  auto v = e.evaluate(*script);
  // The kind has to be checked, not just the failure: a limit passes straight through a script's
  // `try`, while an ordinary evaluation error can be caught there.
  if (!v)
    return (v.error().kind == EvalErrorKind::Limit ? "limit: " : "error: ") + v.error().description;
  return v->debug_form();
}

// Returns an owned string, so calls can be chained with append to build the large sources below. A
// count of zero gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Here `source` owns its text, because many scripts are assembled at run time. The other two
// members stay views and need literals behind them.
struct Case {
  std::string_view name;
  std::string source;
  std::string_view expected;
};

// The clock starts before the script is compiled, so the reported time covers both compilation and
// evaluation. Time is only printed, not checked; a limit that fails to stop a script shows up as a
// test that does not finish.
void run_cases(const Engine& e, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(e, c.source), c.expected);
    // Only the presence of the variable counts: getenv returns a non-null pointer even if its
    // value is empty.
    if (getenv("OT_TIME_CASES")) {
      // A string_view need not end in a zero byte, which `%s` requires, so the name is copied into
      // a std::string. That temporary lives until the fprintf call is done.
      fprintf(stderr, "%s: %lld ms\n", std::string(c.name).c_str(),
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count());
    }
  }
}

// The limits are small enough for short scripts to hit them, yet far enough apart that each row
// runs into the one it is meant for. Lowering one value can make another row stop early with a
// different message.
TEST(ScriptLimits, SmallLimitsAreEachReached) {
  Limits small;
  small.max_nesting = 6;
  // Function bodies get a tighter bound than top-level code: four parentheses pass at the top
  // level but are refused inside `f`.
  small.max_function_nesting = 5;
  // f(4) makes the calls n = 4, 3, 2, 1, 0, which is exactly five. f(5) needs a sixth and fails.
  small.max_call_depth = 5;
  small.max_operations = 200;
  // The text starts at 2 bytes and doubles to 4, 8, 16, 32 and 64, which still fits; the sixth
  // doubling would need 128. For the `* 9_000_000_000_000_000_000` row, twice the count no longer
  // fits a signed 64-bit integer, and the answer must still be this limit.
  small.max_text_bytes = 64;
  small.max_array_length = 8;
  small.max_map_entries = 4;
  small.max_value_depth = 4;
  // Counts bytes built over the whole evaluation, not bytes still held: every text in that row is
  // dropped after its length is taken. Each text is 60 to 62 bytes, so the 64-byte text limit
  // stays out of the way. The joined texts alone come to 10 * 61 + 2 * 62 = 734 bytes, so the
  // budget has to count more than those.
  small.max_built_bytes = 1024;
  const Engine e(small);
  run_cases(
      e, {
             {"nesting at the limit", "((((1))))", "1"},
             {"nesting past the limit", "((((((1))))))",
              "compile: expression nested too deeply (more than 6 levels)"},
             {"nesting inside a function", "fn f() { ((((1)))) } f()",
              "compile: expression nested too deeply (more than 5 levels inside a function)"},
             {"call depth at the limit", "fn f(n) { if n == 0 { 0 } else { f(n - 1) } } f(4)", "0"},
             {"call depth past the limit", "fn f(n) { if n == 0 { 0 } else { f(n - 1) } } f(5)",
              "limit: too many nested calls (more than 5)"},
             {"operations", "let i = 0; while true { i += 1 }",
              "limit: too many operations (more than 200)"},
             {"text length", "let s = \"ab\"; for i in 0..10 { s += s } s",
              "limit: text too long (more than 64 bytes)"},
             {"text repeat checks first", "\"ab\".repeat(1_000_000_000_000)",
              "limit: text too long (more than 64 bytes)"},
             {"text times int checks first", "\"ab\" * 9_000_000_000_000_000_000",
              "limit: text too long (more than 64 bytes)"},
             {"array length", "let a = []; for i in 0..20 { a.push(i) } a",
              "limit: array too long (more than 8 elements)"},
             {"array concatenation", "[1, 2, 3, 4, 5] + [6, 7, 8, 9]",
              "limit: array too long (more than 8 elements)"},
             {"map entries",
              "let m = #{}; for k in [\"a\", \"b\", \"c\", \"d\", \"e\"] { m[k] = 1 } m",
              "limit: map too large (more than 4 entries)"},
             {"value nesting by push",
              "let a = []; for i in 0..10 { let b = []; b.push(a); a = b; } a",
              "limit: value nested too deeply (more than 4 levels)"},
             {"value nesting by literal", "let a = []; for i in 0..10 { a = [a]; } a",
              "limit: value nested too deeply (more than 4 levels)"},
             {"memory budget", "let n = 0; for i in 0..12 { n += (\"x\".repeat(60) + i).len() } n",
              "limit: too much memory used (more than 1024 bytes built)"},
             {"limits are not catchable", "try { loop {} } catch { 1 }",
              "limit: too many operations (more than 200)"},
             {"evaluation errors are catchable", "try { [1][5] } catch { 1 }", "1"},
         });
}

// The defaults can be read from the messages: 64 levels, 100000 operations, 64 calls and 1048576
// bytes of text. Inputs that nest must be refused while compiling; inputs that merely run long
// must compile and then stop during evaluation.
TEST(ScriptLimits, BadInputAtDefaultLimits) {
  const Engine e;
  // append returns a reference to the temporary from repeat, and initialising a std::string copies
  // it before that temporary is destroyed. Binding a reference or a view instead would dangle.
  const std::string deep_brackets = repeat("[", 10'000).append(repeat("]", 10'000));
  const std::string deep_parens = repeat("(", 10'000).append("1").append(repeat(")", 10'000));
  const std::string deep_unary = repeat("-", 100'000).append("1");
  const std::string deep_blocks = repeat("{", 10'000).append(repeat("}", 10'000));
  // `**` groups from the right, so every further term sits one level deeper. That is why this
  // chain hits the nesting limit while the equally flat-looking sum below does not.
  const std::string deep_power = std::string("2").append(repeat(" ** 2", 10'000));
  // Each "`${" opens a text inside the expression of the one before, so the nesting limit has to
  // count interpolations too.
  const std::string deep_backticks = repeat("`${", 5'000).append(repeat("}`", 5'000));
  std::string long_sum = "1";
  // With the leading 1 this gives 100,000 terms. Addition groups from the left and must not count
  // as nesting, so only the operation bound may stop it.
  for (int i = 0; i < 99'999; ++i) long_sum += "+1";
  std::string long_calls = "\"x\"";
  // The value alternates between the int 1 and the text "1", so neither text length nor nesting
  // grows. The 100,000 chained calls can only run out of operations.
  for (int i = 0; i < 50'000; ++i) long_calls += ".len().to_string()";
  // Doubling from 2 bytes reaches 2 ** 20 = 1048576 after 19 rounds, which is still allowed, and
  // round 20 fails. The shared structure holds 1000 * 1000 empty arrays; at two bytes for each
  // "[]" its text needs over 2,000,000 bytes, though the script made only about a thousand arrays.
  // Searching and comparing must cost operations in line with the data they scan, or the last two
  // rows would run for a very long time.
  run_cases(
      e,
      {
          {"10,000 nested brackets", deep_brackets,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"10,000 nested parentheses", deep_parens,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"100,000 unary minus", deep_unary,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"10,000 nested blocks", deep_blocks,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"long power chain", deep_power,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"nested interpolations", deep_backticks,
           "compile: expression nested too deeply (more than 64 levels)"},
          {"a chain of 100,000 terms compiles and stops at the bound", long_sum,
           "limit: too many operations (more than 100000)"},
          {"a long postfix chain", long_calls, "limit: too many operations (more than 100000)"},
          {"loop forever", "loop {}", "limit: too many operations (more than 100000)"},
          {"endless recursion", "fn f() { f() } f()",
           "limit: too many nested calls (more than 64)"},
          {"mutual recursion", "fn a(n) { b(n) } fn b(n) { a(n) } a(1)",
           "limit: too many nested calls (more than 64)"},
          {"text doubled a hundred times", "let s = \"ab\"; for i in 0..100 { s += s; } s.len()",
           "limit: text too long (more than 1048576 bytes)"},
          {"text doubled by plus", "let s = \"ab\"; for i in 0..100 { s = s + s; } s.len()",
           "limit: text too long (more than 1048576 bytes)"},
          {"many large texts",
           "let a = []; let s = \"x\".repeat(1_000_000); for i in 0..200 { a.push(s + i) } a.len()",
           "limit: too many operations (more than 100000)"},  // building costs operations too
          {"deepest values", "let a = []; loop { a = [a, a]; }",
           "limit: value nested too deeply (more than 64 levels)"},
          {"shared giant structures",
           "let a = []; for i in 0..1000 { a.push([]) } let b = []; for i in 0..1000 { b.push(a) } "
           "b.to_string().len()",
           "limit: text too long (more than 1048576 bytes)"},
          {"quadratic search",
           "let s = \"a\".repeat(1_000_000); let t = \"a\".repeat(500_000) + \"b\"; let n = 0; for "
           "i in 0..1000 { if s.contains(t) { n += 1 } } n",
           "limit: too many operations (more than 100000)"},
          {"comparing big arrays",
           "let a = []; for i in 0..50000 { a.push(i) } let b = a + []; let n = 0; for i in "
           "0..10000 { if a == b { n += 1 } } n",
           "limit: too many operations (more than 100000)"},
      });
}

TEST(ScriptLimits, DeepRecursionStaysWithinTheNativeStackBudget) {
  // The deepest legal script: 64 nested calls, each body nested close to its own limit.
  std::string body = "n";
  // Wraps `n` in 14 pairs of parentheses. The old body is read by append before the assignment
  // replaces it.
  for (int i = 0; i < 14; ++i) body = repeat("(", 1).append(body).append(")");
  std::string source = "fn f(n) { if n == 0 { ";
  // f(63) makes 64 calls, n = 63 down to 0, which is exactly the default call limit. The three
  // extra blocks around the recursive call add native stack use at every level.
  source.append(body).append(" } else { { { f(n - 1) } } } } f(63)");
  const Engine e;
  // The innermost call returns its `n`, which is 0, and that value passes back unchanged through
  // all the others.
  EXPECT_EQ(outcome(e, source), "0");
  // A tiny stack budget turns the same script into a clean limit error.
  Limits tight;
  tight.max_native_stack = 16 * 1024;
  const Engine t(tight);
  const std::string result = outcome(t, source);
  // Parsing recurses as well as evaluating, so the budget may run out in either stage. Which one
  // comes first depends on the size of the native stack frames, so both messages are accepted.
  EXPECT_TRUE(result == "limit: script nested too deeply for the native stack" ||
              result == "compile: expression nested too deeply for the parser")
      << result;
}

TEST(ScriptLimits, ThreadsWithSmallStacksGetErrorsNotCrashes) {
  // A host may run scripts on threads with small stacks; the budget shrinks to what is there.
  struct Job {
    // Carries the script into the thread and the outcome back out, since a pthread entry function
    // takes a single pointer.
    std::string source;
    std::string result;
  } job;
  std::string body = "n";
  for (int i = 0; i < 14; ++i) body = repeat("(", 1).append(body).append(")");
  job.source = "fn f(n) { if n == 0 { ";
  job.source.append(body).append(" } else { { { f(n - 1) } } } } f(63)");
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The size has to be set on the attributes before the thread is created. The call can fail if
  // the platform demands a larger minimum, and the ASSERT then leaves the test before any thread
  // holds a pointer to `job`.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 192 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                +[](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  // Constructed on the first call, so building the engine also happens on the
                  // small stack.
                  static const Engine e;
                  j->result = outcome(e, j->source);
                  return nullptr;
                },
                &job),
            0);
  // The join must come before `job.result` is read: it makes the thread's write visible here, and
  // it keeps `job`, a local, alive for as long as the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Finishing with "0" is as good as an error, because 192 KiB may be enough for some builds. What
  // the test rules out is a crash or another message.
  EXPECT_TRUE(job.result == "0" ||
              job.result == "limit: script nested too deeply for the native stack" ||
              job.result == "compile: expression nested too deeply for the parser")
      << job.result;
}

TEST(ScriptLimits, EvaluationsAreIndependent) {
  // Counters belong to one evaluation: a script that used most of the bound can run again.
  const Engine e;
  // Compiled once and evaluated three times, so the test also shows that running a script leaves
  // nothing behind in its compiled form.
  auto script = e.compile("let s = 0; for i in 0..20000 { s += 1 } s");
  ASSERT_TRUE(script.has_value());
  for (int i = 0; i < 3; ++i) {
    auto v = e.evaluate(*script);
    // Stops before `v` is dereferenced. The streamed v.error() is evaluated only when the
    // assertion fails, which is the only time an error exists.
    ASSERT_TRUE(v.has_value()) << v.error().description;
    EXPECT_EQ(v->as_int(), 20000);
  }
}

}  // namespace
}  // namespace ot::script
