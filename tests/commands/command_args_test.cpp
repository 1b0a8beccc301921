// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/command_args.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "support/expected.h"

namespace ot::commands {
namespace {

using core::Json;

// A record as an owner module would decode it: two required text members.
struct Item {
  // Both members must be present as JSON strings. `new_name` is read from the key `newName`, the
  // spelling that the error texts in the tables below expect.
  std::string source, new_name;
};
// Reads `source` first and stops at the first member that fails, so `{"source": 1}` is reported
// for the type of `source` and not for the absent `newName`. Members it does not ask for, such as
// `more` in the record row, are ignored.
tl::expected<Item, std::string> parse_item(const Json& j) {
  auto source = core::json::member<std::string>(j, "source");
  if (!source) return tl::make_unexpected(source.error());
  auto new_name = core::json::member<std::string>(j, "newName");
  if (!new_name) return tl::make_unexpected(new_name.error());
  return Item{*source, *new_name};
}

// Each kind decodes its argument `v` and shows the result as JSON, so one table covers all.
using Decode = std::function<tl::expected<Json, std::string>(const CommandArgs&)>;

// Passes a failure on with its text unchanged and turns a success into JSON. It serves the
// accessors whose result converts to Json directly; the optional, the enumeration and the records
// need their own lambdas below.
template <typename T>
tl::expected<Json, std::string> shown(tl::expected<T, std::string> v) {
  if (!v) return tl::make_unexpected(v.error());
  return Json(*v);
}

// This and the decoders after it all read the key `v`, so each row of the tables has to put its
// argument under that name.
const Decode kText = [](const CommandArgs& a) { return shown(a.text("v")); };
const Decode kTexts = [](const CommandArgs& a) { return shown(a.texts("v")); };
const Decode kInt32 = [](const CommandArgs& a) { return shown(a.int32("v")); };
const Decode kUint32 = [](const CommandArgs& a) { return shown(a.uint32("v")); };
const Decode kUint64 = [](const CommandArgs& a) { return shown(a.uint64("v")); };
const Decode kTextMap = [](const CommandArgs& a) { return shown(a.text_map("v")); };
// The result has two layers: the outer one holds a decoding failure, the inner one tells whether a
// value was given. A missing key and an explicit null both end up as JSON null, while `-3` is
// still an error.
const Decode kOptionalUint32 = [](const CommandArgs& a) -> tl::expected<Json, std::string> {
  auto v = a.optional_uint32("v");
  if (!v) return tl::make_unexpected(v.error());
  // The first dereference opens the expected and the second the optional, so the optional has to
  // be tested in between.
  return *v ? Json(**v) : Json(nullptr);
};
// The accessor is handed the parser that maps text to the enumeration, and `to_json` turns the
// result back into text. An accepted `tvmaze` therefore comes back as `tvmaze`, while `TVmaze` is
// refused because the match is case-sensitive.
const Decode kEnum = [](const CommandArgs& a) -> tl::expected<Json, std::string> {
  auto v = a.enumeration("v", app::parse_tv_metadata_source);
  if (!v) return tl::make_unexpected(v.error());
  return to_json(*v);
};
// The accessor unwraps `v` and leaves its members to `parse_item`, whose message then follows the
// prefix "invalid `v`: ". Both members are shown in a fixed order, so swapped fields would fail
// the row.
const Decode kRecord = [](const CommandArgs& a) -> tl::expected<Json, std::string> {
  auto v = a.record("v", parse_item);
  if (!v) return tl::make_unexpected(v.error());
  return Json::array({v->source, v->new_name});
};
// Shows only the new names, in the order the items were sent. One bad item fails the whole list:
// with a good item at 0 and a bad one at 1, the error names `v`[1] and no partial list is
// returned.
const Decode kRecords = [](const CommandArgs& a) -> tl::expected<Json, std::string> {
  auto v = a.records("v", parse_item);
  if (!v) return tl::make_unexpected(v.error());
  Json out = Json::array();
  for (const auto& i : *v) out.push_back(i.new_name);
  return out;
};

// Runs each accessor through its decoder and compares either the decoded value or the exact reason
// for refusal. A change to the wording of an argument error has to be made in this table too.
TEST(CommandArgs, EveryArgumentKind) {
  struct Case {
    std::string_view name;
    const Decode& decode;
    std::string_view args;
    // This member decides which check a row gets: a row with a value must decode, and a row that
    // writes `{}` here must fail with the text in `error`.
    std::optional<std::string_view> value;  // the decoded value as JSON, or
    std::string_view error = {};            // the error text after the common prefix
  };
  // The integer rows sit on both sides of each limit: 2147483647 decodes as int32 and 2147483648
  // is out of range. One past the highest uint64, 18446744073709551616, fits no integer type, so
  // the JSON parser yields a floating-point number and the error is about type, not range. `2.0`
  // is refused for the same reason, although its value is whole.
  const Case cases[] = {
      {"text", kText, R"({"v": "a b", "extra": 1})", R"("a b")"},
      {"text empty", kText, R"({"v": ""})", R"("")"},
      {"text missing", kText, R"({"w": "x"})", {}, "missing field `v`"},
      {"text null", kText, R"({"v": null})", {}, "missing field `v`"},
      {"text a number",
       kText,
       R"({"v": 1})",
       {},
       "invalid type for `v`: expected a string, found an integer"},
      {"texts", kTexts, R"({"v": ["a", "b"]})", R"(["a","b"])"},
      {"texts empty", kTexts, R"({"v": []})", "[]"},
      {"texts holding a number",
       kTexts,
       R"({"v": ["a", 1]})",
       {},
       "invalid type for `v`: expected an array of strings, found an array"},
      {"texts a string",
       kTexts,
       R"({"v": "a"})",
       {},
       "invalid type for `v`: expected an array of strings, found a string"},
      {"int32 lowest", kInt32, R"({"v": -2147483648})", "-2147483648"},
      {"int32 highest", kInt32, R"({"v": 2147483647})", "2147483647"},
      {"int32 -1", kInt32, R"({"v": -1})", "-1"},
      {"int32 too large",
       kInt32,
       R"({"v": 2147483648})",
       {},
       "invalid value for `v`: out of range for a signed 32-bit integer"},
      {"int32 too small",
       kInt32,
       R"({"v": -2147483649})",
       {},
       "invalid value for `v`: out of range for a signed 32-bit integer"},
      {"int32 fraction",
       kInt32,
       R"({"v": 2.5})",
       {},
       "invalid type for `v`: expected a signed 32-bit integer, found a floating-point number"},
      {"int32 written with a fraction part",
       kInt32,
       R"({"v": 2.0})",
       {},
       "invalid type for `v`: expected a signed 32-bit integer, found a floating-point number"},
      {"int32 a string",
       kInt32,
       R"({"v": "2"})",
       {},
       "invalid type for `v`: expected a signed 32-bit integer, found a string"},
      {"uint32 highest", kUint32, R"({"v": 4294967295})", "4294967295"},
      {"uint32 too large",
       kUint32,
       R"({"v": 4294967296})",
       {},
       "invalid value for `v`: out of range for an unsigned 32-bit integer"},
      {"uint32 negative",
       kUint32,
       R"({"v": -3})",
       {},
       "invalid value for `v`: out of range for an unsigned 32-bit integer"},
      {"uint64 highest", kUint64, R"({"v": 18446744073709551615})", "18446744073709551615"},
      {"uint64 negative",
       kUint64,
       R"({"v": -1})",
       {},
       "invalid value for `v`: out of range for an unsigned 64-bit integer"},
      {"uint64 beyond",
       kUint64,
       R"({"v": 18446744073709551616})",
       {},
       "invalid type for `v`: expected an unsigned 64-bit integer, found a floating-point number"},
      {"text map", kTextMap, R"({"v": {"n": "Show", "s00e00": "S01E02"}})",
       R"({"n":"Show","s00e00":"S01E02"})"},
      {"text map empty", kTextMap, R"({"v": {}})", "{}"},
      {"text map with a number",
       kTextMap,
       R"({"v": {"n": 1}})",
       {},
       "invalid type for `v`: expected an object of strings, found an object"},
      {"text map an array",
       kTextMap,
       R"({"v": []})",
       {},
       "invalid type for `v`: expected an object of strings, found an array"},
      {"optional missing", kOptionalUint32, R"({})", "null"},
      {"optional null", kOptionalUint32, R"({"v": null})", "null"},
      {"optional present", kOptionalUint32, R"({"v": 3})", "3"},
      {"optional negative",
       kOptionalUint32,
       R"({"v": -3})",
       {},
       "invalid value for `v`: out of range for an unsigned 32-bit integer"},
      {"optional a string",
       kOptionalUint32,
       R"({"v": "3"})",
       {},
       "invalid type for `v`: expected an unsigned 32-bit integer, found a string"},
      {"enumeration", kEnum, R"({"v": "tvmaze"})", R"("tvmaze")"},
      {"enumeration with capitals",
       kEnum,
       R"({"v": "TVmaze"})",
       {},
       R"(invalid value for `v`: expected one of "tmdb", "tvmaze", "omdb")"},
      {"enumeration a number",
       kEnum,
       R"({"v": 0})",
       {},
       "invalid type for `v`: expected a string, found an integer"},
      {"enumeration missing", kEnum, R"({})", {}, "missing field `v`"},
      {"record", kRecord, R"({"v": {"source": "/a", "newName": "b", "more": 1}})", R"(["/a","b"])"},
      {"record lacking a member",
       kRecord,
       R"({"v": {"source": "/a"}})",
       {},
       "invalid `v`: missing field `newName`"},
      {"record not an object",
       kRecord,
       R"({"v": "x"})",
       {},
       "invalid type for `v`: expected an object, found a string"},
      {"record null", kRecord, R"({"v": null})", {}, "missing field `v`"},
      {"records", kRecords,
       R"({"v": [{"source": "/a", "newName": "b"}, {"source": "/c", "newName": "d"}]})",
       R"(["b","d"])"},
      {"records empty", kRecords, R"({"v": []})", "[]"},
      {"records with a bad item",
       kRecords,
       R"({"v": [{"source": "/a", "newName": "b"}, {"source": 1}]})",
       {},
       "invalid `v`[1]: invalid type for `source`: expected a string, found an integer"},
      {"records holding a non-object",
       kRecords,
       R"({"v": [7]})",
       {},
       "invalid type for `v`[0]: expected an object, found an integer"},
      {"records an object",
       kRecords,
       R"({"v": {}})",
       {},
       "invalid type for `v`: expected an array, found an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json args = Json::parse(c.args);
    // Built without a list of named keys, so no read is refused for its key and the row tests
    // decoding alone.
    const auto decoded = c.decode(CommandArgs("cmd", args));
    if (c.value) {
      // The expected text is parsed before comparing, so values are compared and not their
      // spelling; spaces in the row's JSON make no difference.
      EXPECT_VALUE(decoded, Json::parse(*c.value));
    } else {
      // Rows hold only the tail of the message; the prefix with the command's name is added here
      // once.
      EXPECT_ERR_TEXT(decoded, "invalid arguments for command `cmd`: " + std::string(c.error));
    }
  }
}

// The arguments can hold credentials, so an error may name the key and the kinds of value but not
// the value itself.
TEST(CommandArgs, ErrorsNeverEchoTheValueSent) {
  const Json args =
      Json::parse(R"({"token": 123456789, "source": "my-secret-source", "m": {"k": 99887766}})");
  const CommandArgs a("save_tmdb_token", args);
  // `error()` may only be called on a failed result, so each of these reads has to fail: a number
  // read as text, a string outside the enumeration, a map holding a number, and a string read as
  // an integer. That covers both messages about type and messages about value.
  for (const auto& e :
       {a.text("token").error(), a.enumeration("source", app::parse_tv_metadata_source).error(),
        a.text_map("m").error(), a.uint32("source").error()}) {
    SCOPED_TRACE(e);
    // Each message is searched for all three values, not just for the one its own accessor read.
    EXPECT_EQ(e.find("123456789"), std::string::npos);
    EXPECT_EQ(e.find("my-secret-source"), std::string::npos);
    EXPECT_EQ(e.find("99887766"), std::string::npos);
  }
}

// Covers the constructor that also takes the keys of a table entry: reading a key outside them is
// an error, and `unread` reports a named key that no accessor has asked for.
TEST(CommandArgs, HeldToTheKeysOfItsTableEntry) {
  const Json args = Json::parse(R"({"v": "x", "w": ["y"]})");
  // `v` is sent but left out of this list, so the refusal below comes from the list and not from a
  // missing argument.
  const std::string_view named_w[] = {"w"};
  struct Case {
    std::string_view name;
    const Decode& decode;
  };
  // Every kind of accessor refuses a key the entry does not name, whatever the value holds.
  const Case kinds[] = {{"text", kText},
                        {"texts", kTexts},
                        {"int32", kInt32},
                        {"uint32", kUint32},
                        {"uint64", kUint64},
                        {"text map", kTextMap},
                        {"optional uint32", kOptionalUint32},
                        {"enumeration", kEnum},
                        {"record", kRecord},
                        {"records", kRecords}};
  for (const auto& c : kinds) {
    SCOPED_TRACE(c.name);
    const CommandArgs a("cmd", named_w, args);
    // `v` holds the string "x", which most of these kinds would reject for its type. Getting the
    // same message from all of them shows that the key is checked before the value is looked at.
    EXPECT_ERR_TEXT(c.decode(a),
                    "invalid arguments for command `cmd`: `v` is not among the arguments its table "
                    "entry names");
  }

  const std::string_view named_vw[] = {"v", "w"};
  const CommandArgs both("cmd", named_vw, args);
  // Nothing has been read yet, so the first named key is reported. Once `v` is read through the
  // same object the answer moves on to `w`: reads are recorded even though the object is const.
  EXPECT_EQ(both.unread(), "v");
  EXPECT_VALUE(kText(both), Json("x"));
  EXPECT_EQ(both.unread(), "w") << "a named key that no accessor asked for";

  const std::string_view named_v[] = {"v"};
  const CommandArgs one("cmd", named_v, args);
  EXPECT_VALUE(kText(one), Json("x"));
  EXPECT_EQ(one.unread(), std::nullopt) << "a key the entry does not name may still be sent";
  // A named key that was asked for counts as read even when it was missing.
  const Json empty = Json::object();
  const CommandArgs none("cmd", named_v, empty);
  // The read fails, yet it still counts as asking for `v`, so a command that stops on a missing
  // argument is not also reported as having skipped it.
  EXPECT_ERR_TEXT(kTexts(none), "invalid arguments for command `cmd`: missing field `v`");
  EXPECT_EQ(none.unread(), std::nullopt);
}

}  // namespace
}  // namespace ot::commands
