// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The template function library: sixteen text functions that every script segment of a naming
// template can call, in function or method form. Pure: they read only their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "script/engine.h"

namespace ot::core::format::functions {

// Adds the sixteen functions to `engine`'s own namespace, ahead of its standard library.
// (The engine's construction in format::engine calls it once.)
void register_functions(script::Engine& engine);

struct ArticleSplit {
  std::string_view article;  // as written in the text ("The", "an", ...)
  std::string_view rest;     // everything after the one blank that follows it, not trimmed
};
// "The", "An", "A" (tried in this order, ASCII case ignored) followed by U+0020.
[[nodiscard]] std::optional<ArticleSplit> split_leading_article(std::string_view text);

// Empty values: unit, the empty text and the empty array.
[[nodiscard]] bool is_empty_value(const script::Value& value);
[[nodiscard]] script::Value any_of(const script::Array& values);  // first non-empty, or unit
[[nodiscard]] script::Array all_of(const script::Array& values);  // the non-empty ones

// The text functions work on the text form of their first argument. `pad_with` makes a text of
// `width` characters at most: callers bound the width.
[[nodiscard]] std::string pad_with(std::string_view text, std::int64_t width,
                                   std::string_view fill);
[[nodiscard]] std::string sort_name(std::string_view text);
[[nodiscard]] std::string sort_initial(std::string_view text);
[[nodiscard]] std::string upper_initial(std::string_view text);
[[nodiscard]] std::string lower_initial(std::string_view text);
[[nodiscard]] std::string acronym(std::string_view text);
[[nodiscard]] std::string validate_file_name(std::string_view text);
[[nodiscard]] std::string space(std::string_view text);
[[nodiscard]] std::string space_with(std::string_view text, std::string_view separator);
[[nodiscard]] std::string colon_with(std::string_view text, std::string_view replacement);

}  // namespace ot::core::format::functions
