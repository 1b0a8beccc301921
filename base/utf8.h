// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one UTF-8 codec. Reading never fails: an invalid sequence reads as U+FFFD standing for its
// maximal subpart (the longest start of a well-formed sequence, at least one byte), so every
// reader counts the same characters in a text and lossy conversion matches common decoders.
// The steps callers run per character are inline; the multi-byte work sits in utf8.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ot::base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar value: at most U+10FFFF and no surrogate.
[[nodiscard]] constexpr bool is_scalar_value(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// What the bytes at one offset read as.
struct Sequence {
  char32_t c;          // kReplacement when invalid
  std::uint32_t size;  // bytes taken, 1 to 4
  bool valid;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};

[[nodiscard]] Sequence multibyte_sequence_at(std::string_view s, std::size_t i);

// The sequence starting at byte `i` (i < s.size()).
[[nodiscard]] inline Sequence sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  return multibyte_sequence_at(s, i);
}

// Decodes the character at byte `i` and moves `i` past it.
[[nodiscard]] inline char32_t next(std::string_view s, std::size_t& i) {
  const Sequence seq = sequence_at(s, i);
  i += seq.size;
  return seq.c;
}

[[nodiscard]] char32_t multibyte_prev(std::string_view s, std::size_t& end);

// Decodes the character that ends at byte `end` (end > 0) and moves `end` to its first byte;
// reading backwards splits a text into the same characters as reading forwards.
[[nodiscard]] inline char32_t prev(std::string_view s, std::size_t& end) {
  const auto b = static_cast<unsigned char>(s[end - 1]);
  if (b < 0x80) {
    --end;
    return b;
  }
  return multibyte_prev(s, end);
}

void append_multibyte(std::string& out, char32_t c);

// Appends the encoding of `c`; a value that is no scalar value is written as U+FFFD.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    append_multibyte(out, c);
  }
}

[[nodiscard]] std::u32string decode(std::string_view s);
[[nodiscard]] std::string encode(std::u32string_view chars);

[[nodiscard]] bool is_valid(std::string_view s);
// `s` with every invalid sequence replaced by U+FFFD (valid text comes back unchanged).
[[nodiscard]] std::string lossy(std::string_view s);

}  // namespace ot::base::utf8
