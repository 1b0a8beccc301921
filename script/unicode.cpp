// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ot::script::unicode {

namespace {

// Whether the eight bytes at `i` are all ASCII: each is one character, and runs of them are
// stepped over eight at a time.
bool ascii_word_at(std::string_view s, std::size_t i) {
  // Copying through memcpy lets `i` be at any alignment. The caller must make sure that `i + 8`
  // does not pass the end of `s`.
  std::uint64_t word;
  std::memcpy(&word, s.data() + i, sizeof word);
  // Bytes of a multi-byte UTF-8 sequence have their top bit set, so one set bit anywhere in the
  // mask rejects the word. Byte order does not matter.
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

// For "abcdefghé" (10 bytes) the inner loop takes the eight ASCII bytes, then `next` reads the
// two-byte é and the loop header counts it, giving 9.
std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    while (i + 8 <= s.size() && ascii_word_at(s, i)) {
      i += 8;
      n += 8;
    }
    // Leaving here skips the header's `++n`, which would count one character too many when the
    // text ends on an ASCII block.
    if (i == s.size()) break;
    (void)next(s, i);
  }
  return n;
}

std::size_t offset_of(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < s.size(); ++n) {
    // A block is skipped only if all eight characters lie before `index`, so the offset cannot
    // overshoot it.
    while (n + 8 <= index && i + 8 <= s.size() && ascii_word_at(s, i)) {
      i += 8;
      n += 8;
    }
    if (n == index || i == s.size()) break;
    (void)next(s, i);
  }
  return i;
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds A-Z onto a-z. The neighbours stay outside: '@' becomes 0x60 and '['
  // becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

using MapFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

void append_mapped(std::string& out, char32_t c, MapFn fn) {
  std::array<UChar, 2> src{};
  int32_t src_len = 0;
  // The macro does no bounds check. Two units are enough, since a code point takes one UTF-16 unit
  // or a surrogate pair.
  U16_APPEND_UNSAFE(src.data(), src_len, static_cast<UChar32>(c));
  std::array<UChar, 16> dst{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), src_len, "", &status);
  // When the mapping fails or does not fit, the character is kept unchanged rather than dropped.
  if (U_FAILURE(status) || n > static_cast<int32_t>(dst.size())) {
    append(out, c);
    return;
  }
  for (int32_t k = 0; k < n;) {
    UChar32 m;
    U16_NEXT(dst.data(), k, n, m);
    append(out, static_cast<char32_t>(m));
  }
}

}  // namespace

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    return;
  }
  append_mapped(out, c, &u_strToUpper);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  append_mapped(out, c, &u_strToLower);
}

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from) {
  // This keeps `hay.size() - from` below from wrapping around.
  if (from > hay.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // glibc's memmem is linear in both lengths (two-way search) and fast on every input.
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  if (at == nullptr) return std::string_view::npos;
  // The offset counts from the start of `hay`, not from `from`.
  return static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

// "ab" five times grows 2, 4, 8, then takes only the missing 2 bytes to reach 10. Reserving the
// total first means the buffer being copied from never moves.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  if (unit.empty() || count == 0) return out;
  const std::size_t total = unit.size() * count;
  out.reserve(total);
  out.append(unit);
  while (out.size() < total) out.append(out.data(), std::min(out.size(), total - out.size()));
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding advances a copy, so the first character that is not white space stays in the
    // result.
    std::size_t j = i;
    if (!is_white_space(next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(base::utf8::prev(s, start))) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace ot::script::unicode
