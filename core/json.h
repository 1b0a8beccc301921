// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JSON trees of small records: the typed member readers and the two written forms (compact for
// the bridge, pretty for our files). Typed member readers take integers only from integer
// literals within their type's range. Members a record does not declare are never looked at.
// Error texts name the member, never its value. Texts are read strictly by one reader,
// web::JsonReader (core/web/json_reader.h), straight into records; the history file's reader
// keeps its rules (core/history_codec.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ot::core {

// Keeps member order, so records are written in their declared order.
using Json = nlohmann::ordered_json;

namespace json {

[[nodiscard]] std::string to_compact(const Json& value);
// Two-blank indentation, no line feed after the closing line.
[[nodiscard]] std::string to_pretty(const Json& value);

// Appends `bytes` as a JSON string, taken as lossy UTF-8 and escaped as to_compact escapes it:
// for answers of thousands of records that are written straight to text, where building the
// JSON tree first would cost more than writing it.
void append_string(std::string& out, std::string_view bytes);

// Converts one JSON value to T: std::string, bool, std::int32_t, std::uint32_t, std::int64_t,
// std::uint64_t, double, std::vector<std::string>, std::map<std::string, std::string>.
template <typename T>
[[nodiscard]] tl::expected<T, std::string> as(const Json& value);

// `what` names the value in error texts ("`season`").
template <typename T>
[[nodiscard]] tl::expected<T, std::string> as(const Json& value, std::string_view what);

// A required member: missing or null is an error.
template <typename T>
[[nodiscard]] tl::expected<T, std::string> member(const Json& object, std::string_view key);

// An optional member: missing or null gives nullopt; anything else must convert.
template <typename T>
[[nodiscard]] tl::expected<std::optional<T>, std::string> optional_member(const Json& object,
                                                                          std::string_view key);

// Writes an optional as its value or null.
template <typename T>
[[nodiscard]] Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

[[nodiscard]] std::string kind_name(const Json& value);  // "a string", "null", "an integer", ...

}  // namespace json
}  // namespace ot::core
