// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "core/config_dir.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

// An invalid stretch becomes one U+FFFD (EF BF BD) for as many bytes as could still have begun a
// valid character. E2 82 before "z" is the start of a three-byte character, so both bytes become
// one mark. ED can't be followed by A0, so the surrogate's three bytes become three marks.
TEST(Paths, LossyUtf8ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string_view name, in, out;
  };
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte", "S\xC3\xB8ren \xE2\x82\xAC \xF0\x9F\x98\x80",
       "S\xC3\xB8ren \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut at end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
      {"latin-1 name", "caf\xE9.mkv", "caf\xEF\xBF\xBD.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Validity is checked from the same table: text is valid exactly when the lossy form leaves it
    // unchanged, so no separate column is needed.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Paths, NulIsRefusedBeforeAnySystemCall) {
  // The explicit length of 3 carries the NUL along; a view made from the bare literal would end
  // after "a" and be an ordinary name.
  EXPECT_ERR_TEXT(path_from_text(std::string_view("a\0b", 3)),
                  "file name contained an unexpected NUL byte");
  EXPECT_VALUE(path_from_text("/tmp/x"), std::filesystem::path("/tmp/x"));
}

TEST(Text, PropertiesAndCaseMappings) {
  using namespace text;
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'中'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  // Superscripts and Roman numerals are numeric without being decimal digits, which is why the
  // superscript two is expected to fail is_decimal_digit below.
  EXPECT_TRUE(is_numeric(U'²'));  // No
  EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_decimal_digit(U'٣'));
  EXPECT_FALSE(is_decimal_digit(U'²'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  // The zero-width space lacks the White_Space property in spite of its name, so trim leaves it in
  // place too.
  EXPECT_FALSE(is_white_space(U'\u200B'));
  // One character may map to two, so the result can be longer than the input.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδοσ");  // per character: no final sigma
  // Lower case is "i" followed by the combining dot above, U+0307, written here as its bytes CC
  // 87.
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");
  EXPECT_EQ(to_upper("ǆ"), "Ǆ");
  // An invalid byte comes out as U+FFFD, and the characters after it are still mapped.
  EXPECT_EQ(to_lower("a\xFFZ"), "a\xEF\xBF\xBDz");
}

TEST(Text, TrimUsesWhiteSpaceProperty) {
  using text::trim;
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u00A0\u2003x\u3000"), "x");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_TRUE(text::is_blank("\u2028 "));
}

// The kind of a number is decided by how it is written and by its range, without rounding or
// conversion: 2147483648 is one past INT32_MAX, so it is refused as int32 and accepted as uint32,
// while 2.0 is refused because it is a float.
TEST(Json, IntegerKindsAreExact) {
  const auto v = Json::parse(
      R"({"i": -2147483648, "big": 2147483648, "f": 2.0, "neg": -1, "u64": 18446744073709551615, "huge": 18446744073709551616})");
  EXPECT_VALUE(json::member<std::int32_t>(v, "i"), INT32_MIN);
  EXPECT_FALSE(json::member<std::int32_t>(v, "big").has_value());
  EXPECT_VALUE(json::member<std::uint32_t>(v, "big"), 2147483648u);
  EXPECT_FALSE(json::member<std::int32_t>(v, "f").has_value());
  EXPECT_FALSE(json::member<std::uint32_t>(v, "neg").has_value());
  EXPECT_VALUE(json::member<std::uint64_t>(v, "u64"), UINT64_MAX);
  // One past UINT64_MAX must be refused, not wrapped to 0 or rounded to the nearest double.
  EXPECT_FALSE(json::member<std::uint64_t>(v, "huge").has_value());
  EXPECT_ERR_TEXT(json::member<std::string>(v, "missing"), "missing field `missing`");
  // Absence is a success holding nullopt here, where member reports the same absence as an error.
  EXPECT_VALUE(json::optional_member<std::int32_t>(v, "missing"), std::nullopt);
  // error texts name the member, never the value
  EXPECT_EQ(json::member<std::string>(v, "i").error().find("2147483648"), std::string::npos);
}

TEST(Json, WrittenForms) {
  Json v = Json::object();
  // "z" is added before "a" and expected first, so the writers keep the order of insertion and
  // don't sort the members.
  v["z"] = "é\n\x01";
  v["a"] = Json::array({1, nullptr});
  v["e"] = Json::object();
  EXPECT_EQ(json::to_compact(v), "{\"z\":\"é\\n\\u0001\",\"a\":[1,null],\"e\":{}}");
  // The empty object stays "{}" on one line even in the pretty form, whereas a filled array is
  // spread over lines.
  EXPECT_EQ(json::to_pretty(v),
            "{\n  \"z\": \"é\\n\\u0001\",\n  \"a\": [\n    1,\n    null\n  ],\n  \"e\": {}\n}");
}

// Texts written straight to a JSON answer read exactly as the same texts in a tree would.
TEST(Json, AppendedStringsMatchTheCompactForm) {
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  // The last case cuts characters short just before a quote and a backslash: the broken bytes must
  // not swallow the character after them, or it would go out unescaped and end the string early.
  const Case cases[] = {
      {"empty", ""},
      {"plain path", "/media/Show/Season 1/Show.S01E01.mkv"},
      {"quote and backslash", "say \"hi\" C:\\dir\\"},
      {"named control characters", "a\bb\fc\nd\re\tf"},
      {"other control characters", std::string("\0\x01\x1f\x7f", 4)},
      {"multibyte", "S\xC3\xB8ren \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8"},
      {"invalid bytes", "caf\xE9 \xF0\x9F\x98 end\xFF"},
      {"escape after invalid bytes", "\xC3\"\xE2\x82\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "[";  // appends to what is there
    json::append_string(out, c.bytes);
    EXPECT_EQ(out.substr(0, 1), "[");
    // The tree's side is given text already passed through lossy_utf8, while append_string gets
    // the raw bytes and so has to make the same replacements itself.
    EXPECT_EQ(out.substr(1), json::to_compact(Json(lossy_utf8(c.bytes))));
  }
}

class ConfigDirTest : public test::SandboxedTest {};

// The blocks go down the order of preference: an absolute XDG_CONFIG_HOME is used as it is, a
// relative one is passed over for .config under HOME.
TEST_F(ConfigDirTest, BaseRule) {
  const std::string root = sandbox_.root().string();
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (root + "/xdg").c_str());
    test::ScopedEnv home("HOME", (root + "/home").c_str());
    EXPECT_VALUE(resolve_config_dir(), sandbox_ / "xdg/did.ezeruzureraza.roz");
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/xdg");
    test::ScopedEnv home("HOME", (root + "/home").c_str());
    EXPECT_VALUE(resolve_config_dir(), sandbox_ / "home/.config/did.ezeruzureraza.roz");
  }
  {
    // With neither variable usable the exact place isn't pinned, only that it is absolute and ends
    // in the program's folder name.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv home("HOME", "relative");
    auto dir = resolve_config_dir();
    ASSERT_OK(dir);
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(dir->filename(), "did.ezeruzureraza.roz");
  }
}

TEST_F(ConfigDirTest, EnsureCreatesAncestorsAndReportsFailure) {
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (sandbox_.root() / "a/b").c_str());
  ASSERT_OK(ensure_config_dir());
  EXPECT_TRUE(std::filesystem::is_directory(sandbox_ / "a/b/did.ezeruzureraza.roz"));
  sandbox_.write("file", "x");
  // A regular file stands where a parent folder is needed, so creating anything beneath it fails
  // with ENOTDIR, number 20.
  test::ScopedEnv xdg2("XDG_CONFIG_HOME", (sandbox_.root() / "file").c_str());
  auto failed = ensure_config_dir();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "couldn't create " +
                                (sandbox_ / "file/did.ezeruzureraza.roz").string() +
                                ": Not a directory (os error 20)");
}

// What the program creates for its configuration is its user's alone, whatever the umask; what
// was there before keeps its mode.
TEST_F(ConfigDirTest, EnsureCreatesTheFolderAndItsAncestorsForTheUserAlone) {
  struct Case {
    std::string_view name;
    mode_t umask;
  };
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t before = ::umask(0);
  ::umask(before);
  for (const Case c : {Case{"umask 000", 0}, Case{"umask 022", 022}, Case{"umask 077", 077}}) {
    SCOPED_TRACE(c.name);
    const auto root = sandbox_ / std::string(c.name);
    // create_directories is subject to the umask, so the mode of "kept" is then set outright to
    // give a known 0755 to compare with.
    std::filesystem::create_directories(root / "kept");
    ::chmod((root / "kept").c_str(), 0755);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (root / "kept/made/also").c_str());
    ::umask(c.umask);
    const auto made = ensure_config_dir();
    ::umask(before);
    // Checked only after the umask is back: a failed ASSERT leaves the test at once and would
    // otherwise leave the changed umask to the tests that follow.
    ASSERT_OK(made);
    // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and sticky
    // bits.
    const auto mode = [&](const char* rel) {
      struct stat st {};
      EXPECT_EQ(::stat((root / rel).c_str(), &st), 0) << rel;
      return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("kept"), 0755u);
    // 0700 must come from the mode asked for, not from the umask: under umask 000 nothing is taken
    // away, so folders created with 0777 would show up here as 0777.
    EXPECT_EQ(mode("kept/made"), 0700u);
    EXPECT_EQ(mode("kept/made/also"), 0700u);
    EXPECT_EQ(mode("kept/made/also/did.ezeruzureraza.roz"), 0700u);
    // Once it exists, a folder is left as it is.
    ::chmod((root / "kept/made/also/did.ezeruzureraza.roz").c_str(), 0750);
    ASSERT_OK(ensure_config_dir());
    EXPECT_EQ(mode("kept/made/also/did.ezeruzureraza.roz"), 0750u);
  }
}

}  // namespace
}  // namespace ot::core
