// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

namespace ot::core::text {
namespace {

// Case mapping decodes UTF-8 one character at a time, maps each alone through ICU's string
// functions and encodes the result again, so one character may become several. Trimming steps over
// whole characters from either end and returns views into the caller's text, valid only as long as
// that text is.
template <typename Fn>
void append_mapped(std::u32string& out, char32_t c, Fn fn) {
  if (c < 0x80) {  // ASCII fast path: the full mappings agree with the simple ones here
    out.push_back(fn == &u_strToUpper ? static_cast<char32_t>(c >= 'a' && c <= 'z' ? c - 32 : c)
                                      : static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  std::array<UChar, 2> src{};
  int32_t src_len = 0;
  // Unchecked: c must be at most U+10FFFF, which fits the two units of src.
  U16_APPEND_UNSAFE(src.data(), src_len, static_cast<UChar32>(c));
  std::array<UChar, 16> dst{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), src_len, "", &status);
  // When ICU reports an error, the character is kept unmapped, not dropped.
  if (U_FAILURE(status) || n > static_cast<int32_t>(dst.size())) {
    out.push_back(c);
    return;
  }
  // U16_NEXT moves k itself, by two units for a surrogate pair.
  for (int32_t k = 0; k < n;) {
    UChar32 m;
    U16_NEXT(dst.data(), k, n, m);
    out.push_back(static_cast<char32_t>(m));
  }
}

std::string map_string(std::string_view utf8, void (*append)(std::u32string&, char32_t)) {
  std::u32string mapped;
  mapped.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) append(mapped, next_char(utf8, i));
  return encode(mapped);
}

}  // namespace

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_numeric(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
// Narrower than is_numeric: ² (No) and Ⅷ (Nl) are numeric but no decimal digits.
bool is_decimal_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

void append_upper(std::u32string& out, char32_t c) {
  append_mapped(out, c, &u_strToUpper);
}
void append_lower(std::u32string& out, char32_t c) {
  append_mapped(out, c, &u_strToLower);
}
std::string to_upper(std::string_view utf8) {
  return map_string(utf8, &append_upper);
}
std::string to_lower(std::string_view utf8) {
  return map_string(utf8, &append_lower);
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Decoding moves only this trial position; i follows once the character proves blank, so the
    // first other character is kept whole.
    std::size_t next = i;
    if (!is_white_space(next_char(utf8, next))) break;
    i = next;
  }
  return utf8.substr(i);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // For "a " end goes from 2 to 1, then 'a' stops the loop with end still behind it.
    std::size_t prev = end;
    if (!is_white_space(prev_char(utf8, prev))) break;
    end = prev;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) {
  return trim_end(trim_start(utf8));
}

bool is_blank(std::string_view utf8) {
  return trim_start(utf8).empty();
}

}  // namespace ot::core::text
