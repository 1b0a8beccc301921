// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace ot::core::web {
namespace {

// Checks what JsonReader accepts, refuses and decodes by running it over tables of short JSON
// texts. A text passes when a read call and finish() both return true: the first covers one value,
// the second refuses leftovers such as the second object in `{} {}`. This helper reads with
// skip(), so the syntax, number range and nesting tests cover values that are passed over. Later
// tests use the typed reads and object() instead.
bool well_formed(std::string_view text, int max_depth = JsonReader::kDefaultMaxDepth) {
  JsonReader r(text, max_depth);
  return r.skip() && r.finish();
}

TEST(JsonReader, ChecksWhatItSkips) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Raw and ordinary literals are mixed on purpose. In a raw literal `\t` reaches the reader as a
  // two-character escape, which is valid; in the ordinary one for "tab inside" it is a real tab
  // byte, which is not. The 0xFF byte likewise needs an ordinary literal between the raw ones.
  const Case cases[] = {
      {R"({"a":[1,-0,2.5e-3,1E9,true,false,null,"x\u00e9\"\\\/\b\f\n\r\t"],"b":{}})", true},
      {" [ ] \r\n\t", true},
      {R"("skipped strings are not checked for UTF-8: )"
       "\xff"
       R"(")",
       true},
      {"", false},
      {"   ", false},
      {"{} {}", false},  // one value only
      {"{},", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({1:2})", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[+1]", false},
      {"[-]", false},
      {"[NaN]", false},
      {"[tru]", false},
      {"[nul]", false},
      {R"(["unterminated])", false},
      {"[\"tab\tinside\"]", false},  // control characters must be escaped
      {R"(["\x"])", false},
      {R"(["\u12G4"])", false},
      {"[1] // comment", false},
      {"\xEF\xBB\xBF{}", false},  // no byte-order mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(well_formed(c.text), c.ok);
  }
}

// A number that no double can hold fails like any malformed reply, as the strict parser has it;
// one too small to tell from zero is still a number.
TEST(JsonReader, NumbersBeyondTheRangeOfADoubleFail) {
  // The names count digits, not the exponent: 1 and 307 zeros make 308 digits.
  const std::string digits308 = "1" + std::string(307, '0');  // 1e307
  const std::string digits309 = "1" + std::string(308, '0');  // 1e308
  const std::string digits310 = "1" + std::string(309, '0');  // 1e309
  // The text is owned here because some cases are joined at run time; a view of `"-" + digits310 +
  // ".5"` would dangle once the table is built.
  struct Case {
    std::string text;
    bool ok;
  };
  // The value decides, not the exponent alone: 100e307 is 1e309 and fails, while 0.01e310 is 1e308
  // and passes. A zero mantissa passes with an exponent of any size tried here.
  const Case cases[] = {
      {"1e400", false},
      {"-1e400", false},
      {"[1e400]", false},
      {R"({"skipped":{"deep":[0,1E+400]}})", false},
      {"1.8e308", false},
      {"100e307", false},
      {"0.001e312", false},
      {digits310, false},
      {"-" + digits310 + ".5", false},
      {"1.7976931348623157e308", true},
      {"-1.7976931348623157e308", true},
      {"10e307", true},
      {"0.01e310", true},
      {digits308, true},
      {digits309, true},
      {"1e-400", true},
      {"0.00001e-320", true},
      {"0e999999999999999999", true},
      {"0.000e400", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(well_formed(c.text), c.ok);
    // A second parser judges the same text, so a new case must hold for both.
    EXPECT_EQ(nlohmann::json::accept(c.text), c.ok);
  }
}

TEST(JsonReader, BoundsNesting) {
  const auto nested = [](int n) {
    return std::string(static_cast<std::size_t>(n), '[') +
           std::string(static_cast<std::size_t>(n), ']');
  };
  // The default limit is inclusive: 128 open arrays pass and one more fails.
  EXPECT_TRUE(well_formed(nested(128)));
  EXPECT_FALSE(well_formed(nested(129)));
  EXPECT_FALSE(well_formed(nested(100000)));  // refused, not a stack overflow
  // Objects and arrays share one count. This text is three deep, two objects and an array, so a
  // limit of 2 refuses it.
  EXPECT_FALSE(well_formed(R"({"a":{"b":[1]}})", 2));
}

TEST(JsonReader, ReadsStringsExactly) {
  struct Case {
    std::string_view json;
    // No value means that the read must fail.
    std::optional<std::string_view> value;
  };
  // The surrogate pair d83d, de00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
  // UTF-8. The zero character needs an explicit length, since a view made from the bare literal
  // would stop at the terminator and be empty.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\n")", "a\"b\\c/d\n"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {R"("\ud83d")", std::nullopt},       // a lone leading surrogate
      {R"("\ude00x")", std::nullopt},      // a lone trailing surrogate
      {"\"\xFF\"", std::nullopt},          // kept strings must be UTF-8
      {"\"\xC0\xAF\"", std::nullopt},      // overlong
      {"\"\xED\xA0\x80\"", std::nullopt},  // encoded surrogate
      {"\"\xE2\x82\"", std::nullopt},      // cut short
      {"null", std::nullopt},
      {"5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    JsonReader r(c.json);
    std::string out;
    const bool ok = r.read_string(out) && r.finish();
    // Stops the test on a mismatch, so the dereference below never meets an empty value.
    ASSERT_EQ(ok, c.value.has_value());
    if (ok) {
      EXPECT_EQ(out, *c.value);
    }
  }
}

TEST(JsonReader, IntegersOnlyFromIntegerLiteralsInRange) {
  struct Case {
    std::string_view json;
    bool u64, i64, i32;
  };
  // Spelling matters as well as range: 1.0 and 1e2 are whole numbers but are refused, while -0 is
  // accepted even as unsigned.
  const Case cases[] = {
      {"0", true, true, true},
      {"-0", true, true, true},
      {"42", true, true, true},
      {"-1", false, true, true},
      {"2147483647", true, true, true},
      {"2147483648", true, true, false},
      {"-2147483648", false, true, true},
      {"-2147483649", false, true, false},
      {"9223372036854775807", true, true, false},
      {"9223372036854775808", true, false, false},
      {"-9223372036854775808", false, true, false},
      {"18446744073709551615", true, false, false},
      {"18446744073709551616", false, false, false},
      {"1.0", false, false, false},
      {"1e2", false, false, false},
      {"\"1\"", false, false, false},
      {"null", false, false, false},
      {"true", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::uint64_t u = 0;
    std::int64_t i = 0;
    std::int32_t n = 0;
    // Each read moves its reader past the value, so each width gets its own.
    JsonReader a(c.json), b(c.json), d(c.json);
    EXPECT_EQ(a.read_u64(u) && a.finish(), c.u64);
    EXPECT_EQ(b.read_i64(i) && b.finish(), c.i64);
    EXPECT_EQ(d.read_i32(n) && d.finish(), c.i32);
  }
  // The table checks only success, so the value is checked here. This limit is the delicate one:
  // its magnitude is one more than INT64_MAX and cannot be negated from a positive int64.
  JsonReader r("-9223372036854775808");
  std::int64_t min = 0;
  ASSERT_TRUE(r.read_i64(min));
  EXPECT_EQ(min, INT64_MIN);
}

TEST(JsonReader, ObjectKeysAreDecodedAndFailuresStick) {
  JsonReader r(R"({"\u0069d": 7, "n\u00e4me": "x"})");
  std::vector<std::string> keys;
  // The callback shares the reader with object() and must consume the value that follows the key;
  // its result tells object() whether to go on.
  ASSERT_TRUE(r.object([&](std::string_view key) {
    keys.emplace_back(key);
    return r.skip();
  }) && r.finish());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "n\xC3\xA4me"}));

  JsonReader failing(R"({"a":1})");
  // The callback gives up without reading the value. object() passes that on, and the reader stays
  // failed, so finish() cannot succeed afterwards.
  EXPECT_FALSE(failing.object([](std::string_view) { return false; }));
  EXPECT_TRUE(failing.failed());
  EXPECT_FALSE(failing.finish());
}

}  // namespace
}  // namespace ot::core::web
