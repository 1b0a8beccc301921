// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/utf8.h"

#include <cstring>

namespace ot::base::utf8 {
namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

constexpr bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the run of ASCII bytes at `i`, read eight at a time: paths and names are mostly
// ASCII, and the lossy conversion of every path of a large batch was a sixth of its dry run.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// Where the valid text that starts at byte `i` ends: s.size(), or its first invalid sequence.
std::size_t valid_end(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    i += ascii_run(s, i);
    if (i == s.size()) break;
    const Sequence seq = multibyte_sequence_at(s, i);
    if (!seq.valid) break;
    i += seq.size;
  }
  return i;
}

}  // namespace

Sequence multibyte_sequence_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::uint32_t need;
  char32_t c;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::uint32_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {kReplacement, k, false};
    c = (c << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {c, need + 1, true};
}

char32_t multibyte_prev(std::string_view s, std::size_t& end) {
  // Every byte that is no continuation byte starts a sequence, so the last one within reach
  // starts the last character, unless its sequence stops short of `end`: then the last byte is
  // a stray continuation byte on its own.
  s = s.substr(0, end);
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && is_continuation(static_cast<unsigned char>(s[lead]))) --lead;
  if (!is_continuation(static_cast<unsigned char>(s[lead]))) {
    const Sequence seq = sequence_at(s, lead);
    if (lead + seq.size == end) {
      end = lead;
      return seq.c;
    }
  }
  --end;
  return kReplacement;
}

void append_multibyte(std::string& out, char32_t c) {
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

bool is_valid(std::string_view s) {
  return valid_end(s, 0) == s.size();
}

std::string lossy(std::string_view s) {
  std::size_t end = valid_end(s, 0);
  if (end == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 2);
  std::size_t i = 0;
  while (true) {
    out.append(s.substr(i, end - i));
    if (end == s.size()) return out;
    out.append(kReplacementBytes);
    // The byte at `end` is no ASCII and starts no valid sequence.
    i = end + multibyte_sequence_at(s, end).size;
    end = valid_end(s, i);
  }
}

}  // namespace ot::base::utf8
