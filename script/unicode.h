// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private Unicode helpers of the engine (ICU underneath). Texts are UTF-8; an invalid byte
// sequence reads as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace ot::script::unicode {

// Decodes the character at `i` and moves `i` past it; `prev` reads the one ending at `end`.
using base::utf8::append;
using base::utf8::next;
using base::utf8::prev;
[[nodiscard]] std::size_t count(std::string_view s);  // characters
// The byte offset of character `index` (or s.size() when the text is shorter).
[[nodiscard]] std::size_t offset_of(std::string_view s, std::size_t index);

[[nodiscard]] constexpr bool is_valid_scalar(std::int64_t c) {
  return c >= 0 && c <= 0x10FFFF && base::utf8::is_scalar_value(static_cast<char32_t>(c));
}
[[nodiscard]] bool is_alphabetic(char32_t c);
[[nodiscard]] bool is_numeric(char32_t c);  // Nd, Nl, No
[[nodiscard]] bool is_white_space(char32_t c);

// Full case mappings, one character at a time (ß -> SS).
void append_upper(std::string& out, char32_t c);
void append_lower(std::string& out, char32_t c);

// The first occurrence of `needle` at or after byte `from`, or npos. Linear in the lengths
// whatever the texts, so no crafted pair of texts can make a search slow.
[[nodiscard]] std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0);

// `unit` written `count` times, copied in doubling blocks rather than unit by unit.
[[nodiscard]] std::string repeated(std::string_view unit, std::size_t count);

[[nodiscard]] std::string_view trim_start(std::string_view s);
[[nodiscard]] std::string_view trim_end(std::string_view s);

}  // namespace ot::script::unicode
