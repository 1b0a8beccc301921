// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unicode helpers on ICU: character properties, full case mappings applied per character, and
// trimming by the White_Space property. Text is UTF-8; invalid bytes decode as U+FFFD.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace ot::core::text {

[[nodiscard]] bool is_alphabetic(char32_t c);     // the Alphabetic property
[[nodiscard]] bool is_white_space(char32_t c);    // the White_Space property
[[nodiscard]] bool is_numeric(char32_t c);        // general category Nd, Nl or No
[[nodiscard]] bool is_decimal_digit(char32_t c);  // general category Nd
[[nodiscard]] bool is_alphanumeric(char32_t c);   // is_alphabetic || is_numeric

// Decodes the character at byte `i` and moves `i` past it; invalid bytes give U+FFFD, one per
// maximal invalid subsequence (as lossy_utf8 does).
[[nodiscard]] inline char32_t next_char(std::string_view utf8, std::size_t& i) {
  return base::utf8::next(utf8, i);
}
// Decodes the character that ends at byte `end` and moves `end` to its first byte.
[[nodiscard]] inline char32_t prev_char(std::string_view utf8, std::size_t& end) {
  return base::utf8::prev(utf8, end);
}

using base::utf8::decode;
using base::utf8::encode;
inline void append_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

// Full case mappings of one character (ß -> SS, İ -> i̇); context-free, so no final-sigma rule.
void append_upper(std::u32string& out, char32_t c);
void append_lower(std::u32string& out, char32_t c);
[[nodiscard]] std::string to_upper(std::string_view utf8);
[[nodiscard]] std::string to_lower(std::string_view utf8);

// Without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim(std::string_view utf8);
[[nodiscard]] std::string_view trim_start(std::string_view utf8);
[[nodiscard]] std::string_view trim_end(std::string_view utf8);
[[nodiscard]] bool is_blank(std::string_view utf8);  // empty or only White_Space

}  // namespace ot::core::text
