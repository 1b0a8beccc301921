// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/format/expression.h"

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/format/engine.h"
#include "core/string_bindings.h"
#include "support/expected.h"

namespace ot::core::format {
namespace {

// Renders `tmpl` with `bindings`; the rendered text, or the error's display text.
std::string render(std::string_view tmpl, const Bindings& bindings) {
  // A template that does not compile and one that fails to render both come back as "error: " and
  // the text, so one table can hold good and bad templates alike.
  auto f = ExpressionFormat::compile(tmpl);
  if (!f) return "error: " + f.error().text();
  auto out = f->format(string_bindings(bindings));
  // The text-bindings overload must agree with the value-bindings one.
  auto direct = f->format(bindings);
  // The two overloads must agree on success and, if both succeed, on the text. Their error texts
  // are not compared with each other.
  EXPECT_EQ(out.has_value(), direct.has_value()) << tmpl;
  if (out && direct) {
    EXPECT_EQ(*out, *direct) << tmpl;
  }
  if (!out) return "error: " + out.error().text();
  return *out;
}

struct Case {
  std::string_view name;
  std::string tmpl;
  std::string_view expected;
};

// Some names are there to be awkward: "true" is a word of the script language, "video codec" and
// "show name" hold a blank, and "empty" is bound to an empty text, unlike a name that is not bound
// at all.
const Bindings kShow = {
    {"n", "The Wire"}, {"s00e00", "S01E02"}, {"t", "The Target"},
    {"name", "Show"},  {"ext", "mkv"},       {"video codec", "H.264"},
    {"y", "2002"},     {"true", "bound"},    {"show name", "X"},
    {"empty", ""},
};

// A segment that fails, is endless or yields nothing adds nothing, and the rest of the template
// still renders. If the whole result is empty, that is an error, as "{é}" shows; that is why many
// cases put a letter or brackets around the segment under test. A result made of one blank is not
// empty. Variables and changed bindings last until their segment ends, so "{n = n + \"!\"; n}{n}"
// shows the old name again in its second half.
TEST(ExpressionFormat, RendersTheTemplateSyntax) {
  const std::vector<Case> cases = {
      {"literal only", "plain.txt", "plain.txt"},
      {"binding names", "{n} - {s00e00} - {t}", "The Wire - S01E02 - The Target"},
      {"empty braces add nothing", "a{}b", "ab"},
      {"blank script adds nothing", "a{ }b", "ab"},
      {"case-sensitive names", "{Name}x", "x"},
      {"binding with a blank", "{video codec}", "H.264"},
      {"binding with blanks around", "{ video codec }", "H.264"},
      {"two blanks name another binding", "x{video  codec}", "x"},
      {"reserved word is a binding name", "{true}", "bound"},
      {"absent binding adds nothing", "{n} - {missing}", "The Wire - "},
      {"empty binding adds nothing", "a{empty}b", "ab"},
      {"script with method calls", "{n.space_with(\".\")}.{s00e00.to_lower()}", "The.Wire.s01e02"},
      {"script if", "{if y == \"\" { n } else { n + \" (\" + y + \")\" }}", "The Wire (2002)"},
      {"inner braces are one script", "{{name}}", "Show"},
      {"failing script adds nothing", "[{nope + 1}]{name}", "[]Show"},
      {"wrong kinds add nothing", "[{pad(n, 2.0)}]", "[]"},
      {"variables do not cross segments", "{let v = 1; v}|{v}|", "1||"},
      {"int result", "{3 + 4}", "7"},
      {"float result", "{3.0}", "3.0"},
      {"bool result", "{1 < 2}", "true"},
      {"array result", "{[1, 2]}", "[1, 2]"},
      {"unit result adds nothing", "a{()}b", "ab"},
      {"endless loop adds nothing", "x{loop {}}y", "xy"},
      {"endless recursion adds nothing", "x{fn f() { f() } f()}y", "xy"},
      {"print adds nothing to the name", "x{print(\"\")}", "x"},
      {"bindings are assignable in a segment", "{n = n + \"!\"; n}{n}", "The Wire!The Wire"},
      {"template functions as methods", "{n.sort_name()} {t.acronym()}", "Wire, The TT"},
      {"template functions in call form", "{pad(7, 3)}-{any([\"\", name])}", "007-Show"},
      {"result of blanks is valid", "{\" \"}", " "},
      {"unicode binding name", "{é}", "error: expression yields empty value: {é}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.tmpl, kShow), c.expected);
  }
}

TEST(ExpressionFormat, ExamplesOfTheUserReferenceHold) {
  // These bindings are texts, so a script has to convert before it can work with numbers. In the
  // switch case, "2".to_int() is 2, which matches the arm "2 | 3" and gives "early".
  const Bindings b = {{"n", "The Wire"},
                      {"s00e00", "S01E02"},
                      {"episode", "2"},
                      {"t", "Target: Part 1"},
                      {"y", "2002"}};
  const std::vector<Case> cases = {
      {"two methods", "{n.space_with(\".\")}.{s00e00.to_lower()}", "The.Wire.s01e02"},
      {"functions", "{n} - {pad(episode, 2)} - {t.colon()}", "The Wire - 02 - Target - Part 1"},
      {"if", "{if y == \"\" { n } else { n + \" (\" + y + \")\" }}", "The Wire (2002)"},
      {"switch",
       "{switch episode.to_int() { 1 => \"first\", 2 | 3 => \"early\", 4..10 => \"middle\", _ => "
       "\"late\" }}",
       "early"},
      {"function",
       "{fn initials(a, b) { a[0] + \".\" + b[0] + \".\" } initials(\"John\", \"Doe\")}", "J.D."},
      {"method form", "{fn shout(x) { this.to_upper() + \"!\" } \"hi\".shout()}", "HI!"},
      {"coalesce", "{#{}.title ?? \"untitled\"}", "untitled"},
      {"sort and join", "{let a = [\"b\", \"a\"]; a.sort().join(\", \")}", "a, b"},
      {"all_of", "{all_of([n, \"\", y]).join(\" - \")}", "The Wire - 2002"},
      {"round", "{round(2.5).to_int()}|{\"42\".to_int() + 1}", "3|43"},
      {"try", "{try { throw \"bad\" } catch (err) { \"fallback: \" + err }}", "fallback: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.tmpl, b), c.expected);
  }
}

// Positions count from 1, starting behind the segment's opening brace. In "abc {pad(n, 2}" the
// script "pad(n, 2" has 8 characters, so the missing parenthesis is reported at 9, whatever stands
// before the segment. A closing brace ends the segment even inside quotes, so in the third case
// the script is a lone quotation mark and its text never ends.
TEST(ExpressionFormat, ErrorsQuoteTheWholeTemplate) {
  const std::vector<Case> cases = {
      {"stray closing brace", "a}b", "error: syntax error in expression `a}b`: unexpected '}'"},
      {"unclosed segment", "{name", "error: syntax error in expression `{name`: missing '}'"},
      {"closing brace inside a script text", "{\"}\"}",
       "error: syntax error in expression `{\"}\"}`: unterminated text (line 1, position 1)"},
      {"binding with blank then method", "x {show name.to_upper()}",
       "error: syntax error in expression `x {show name.to_upper()}`: expecting ';' between "
       "statements, found name `name` (line 1, position 6)"},
      {"tab inside a name is no name", "{video\tcodec}",
       "error: syntax error in expression `{video\tcodec}`: expecting ';' between statements, "
       "found name `codec` (line 1, position 7)"},
      {"position is within the segment", "abc {pad(n, 2}",
       "error: syntax error in expression `abc {pad(n, 2}`: expecting ')' to close the argument "
       "list (line 1, position 9)"},
      {"nesting past the engine limit",
       "{" + std::string(70, '(') + "1" + std::string(70, ')') + "}", ""},
      {"empty template", "", "error: expression yields empty value: "},
      {"only empty braces", "{}", "error: expression yields empty value: {}"},
      {"absent binding alone", "{Name}", "error: expression yields empty value: {Name}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = render(c.tmpl, kShow);
    // An empty expectation marks the nesting case with its 70 parentheses. The start of the
    // message and its reason are checked there, instead of spelling out the long quoted template.
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("error: syntax error in expression `")) << got;
      EXPECT_NE(got.find("nested too deeply"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The braces around "video codec" hold a plain name once the outer blanks are trimmed, so it is a
// Variable, while a method call makes an Expression. The "{}" before "b" leaves no segment behind,
// hence five and not six.
TEST(ExpressionFormat, CompileKeepsTheTemplateAndClassifiesSegments) {
  auto f = ExpressionFormat::compile("a{name}{ video codec }{n.to_upper()}{}b");
  ASSERT_OK(f);
  EXPECT_EQ(f->template_text(), "a{name}{ video codec }{n.to_upper()}{}b");
  const auto& s = f->segments();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].kind, Segment::Kind::Literal);
  EXPECT_EQ(s[1].kind, Segment::Kind::Variable);
  EXPECT_EQ(s[1].text, "name");
  EXPECT_EQ(s[2].kind, Segment::Kind::Variable);
  EXPECT_EQ(s[2].text, "video codec");
  EXPECT_EQ(s[3].kind, Segment::Kind::Expression);
  EXPECT_EQ(s[4].kind, Segment::Kind::Literal);
  // An empty template compiles; it fails later, when formatting finds the result empty.
  EXPECT_TRUE(ExpressionFormat::compile("")->segments().empty());
  // The error type compares and prints as its display text.
  EXPECT_ERR_TEXT(ExpressionFormat::compile("}"), "syntax error in expression `}`: unexpected '}'");
}

// The integer stays a number, so "n + 1" is 8. The default-constructed value adds nothing between
// its bars, and an array prints with its texts in quotes.
TEST(ExpressionFormat, ValueBindingsKeepTheirKinds) {
  auto f = ExpressionFormat::compile("{n}|{n + 1}|{u}|{a}");
  ASSERT_OK(f);
  const ValueBindings values = {{"n", script::Value::integer(7)},
                                {"u", script::Value()},
                                {"a", script::Value::array({script::Value::text("x")})}};
  EXPECT_VALUE(f->format(values), "7|8||[\"x\"]");
}

// Eight threads render the same compiled object 300 times each with bindings of their own. Thread
// number and counter are part of the wanted text, so values leaking from one rendering into
// another would show up.
TEST(ExpressionFormat, OneCompiledTemplateRendersOnManyThreadsAtOnce) {
  auto f = ExpressionFormat::compile("{n.space_with(\".\")}.{s00e00.to_lower()}.{pad(i, 4)}");
  ASSERT_OK(f);
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized after that. Each thread counts in its own slot,
  // so the counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const Bindings b = {
            {"n", "Show Name"}, {"s00e00", "S01E0" + std::to_string(t)}, {"i", std::to_string(i)}};
        std::string want = "Show.Name.s01e0" + std::to_string(t) + ".";
        const std::string digits = std::to_string(i);
        // Pads the counter to four digits, 7 to "0007". The counter stays below 300, so the
        // unsigned subtraction cannot wrap around.
        want += std::string(4 - digits.size(), '0') + digits;
        auto out = f->format(b);
        if (!out || *out != want) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  // The counters may be read after the join and not before, and destroying a thread that was not
  // joined would end the program.
  for (auto& th : threads) th.join();
  for (int n : failures) EXPECT_EQ(n, 0);
}

// Compares addresses, not contents: repeated calls must return the same object.
TEST(ExpressionFormat, SharedEngineIsOneObject) {
  EXPECT_EQ(&engine::shared(), &engine::shared());
}

// An empty name and an empty value are ordinary entries. Neither is dropped, and the empty value
// still reads as a text.
TEST(StringBindings, EveryValueBecomesAText) {
  const auto values = string_bindings({{"a b", "1"}, {"", ""}});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("a b").kind(), script::Kind::Text);
  EXPECT_EQ(values.at("a b").as_text(), "1");
  EXPECT_EQ(values.at("").as_text(), "");
}

}  // namespace
}  // namespace ot::core::format
