// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/text.h"

namespace ot::core::web {
namespace {

// Bytes that a string may hold as they are, without a closer look.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto kPlain = make_plain_table();

// The index of the first byte at or after `i` that ends a plain run of a string: a quotation
// mark, a backslash, a control character, or (when `stop_at_non_ascii`) a byte of 0x80 or more.
// Replies are mostly long runs of plain text, so this looks at 16 bytes at a time where it can.
std::size_t plain_run_end(std::string_view s, std::size_t i, bool stop_at_non_ascii) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));  // bytes <= 0x1F
    int mask = _mm_movemask_epi8(special);
    if (stop_at_non_ascii) mask |= _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!(kPlain[c] || (c >= 0x80 && !stop_at_non_ascii))) return i;
    ++i;
  }
  return i;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    return cont(1) && cont(2) ? 3 : 0;
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The scanners of skipped values work on a cursor `p` below `end`; each returns false at the
// first thing that is not JSON.
inline void skip_ws(const char*& p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) <= ' ' &&
         (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
    ++p;
}

// p is at the opening quotation mark.
inline bool scan_string(const char*& p, const char* end) {
  ++p;
  for (;;) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int mask = _mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max)));
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        goto special;
      }
      p += 16;
    }
#endif
    while (p < end &&
           (kPlain[static_cast<unsigned char>(*p)] || static_cast<unsigned char>(*p) >= 0x80))
      ++p;
#ifdef __SSE2__
  special:
#endif
    if (p >= end) return false;
    if (*p == '"') {
      ++p;
      return true;
    }
    if (*p != '\\' || end - p < 2) return false;  // a control character must be escaped
    const char e = p[1];
    p += 2;
    if (e == 'u') {
      if (end - p < 4) return false;
      if (hex_value(p[0]) < 0 || hex_value(p[1]) < 0 || hex_value(p[2]) < 0 || hex_value(p[3]) < 0)
        return false;
      p += 4;
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
               e != 't') {
      return false;
    }
  }
}

// Whether a number literal (already scanned) stays within the range of a double. Replies are
// read as any JSON parser would read them, and those refuse a number that overflows to infinity
// (one too small merely rounds to zero).
bool fits_double(const char* begin, const char* end, std::size_t integer_digits, bool exponent) {
  // Below 10^308 without an exponent: always finite, no need to convert.
  if (!exponent && integer_digits <= 308) return true;
  double value = 0;
  const auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc::result_out_of_range) return true;
  // Out of range either way: overflow when the first significant digit lies left of the
  // decimal point once the exponent is applied.
  const char* p = begin;
  if (*p == '-') ++p;
  long long position = 0;  // decimal exponent of the first significant digit, plus one
  bool seen = false;
  bool fraction = false;
  for (; p < stop && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      fraction = true;
    } else if (!seen && *p == '0') {
      if (fraction) --position;
    } else if (!seen) {
      seen = true;
      if (!fraction) ++position;
    } else if (!fraction) {
      ++position;
    }
  }
  long long power = 0;
  if (p < stop) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < stop && power < 1'000'000'000; ++p) power = power * 10 + (*p - '0');
    if (negative) power = -power;
  }
  return position + power <= 0;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, and within the range of a double.
inline bool scan_number(const char*& p, const char* end) {
  const char* const begin = p;
  if (p < end && *p == '-') ++p;
  if (p >= end || !is_digit(*p)) return false;
  const char* const digits = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  const auto integer_digits = static_cast<std::size_t>(p - digits);
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  return fits_double(begin, p, integer_digits, exponent);
}

inline bool scan_word(const char*& p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
    return false;
  p += word.size();
  return true;
}

}  // namespace

void JsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

bool JsonReader::open(char bracket) {
  if (failed_) return false;
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != bracket) return fail();
  if (++depth_ > max_depth_) return fail();
  ++pos_;
  return true;
}

bool JsonReader::close_if(char bracket) {
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == bracket) {
    ++pos_;
    --depth_;
    return true;
  }
  return false;
}

int JsonReader::after_element(char bracket) {
  if (failed_) return -1;
  skip_white_space();
  if (pos_ >= text_.size()) {
    fail();
    return -1;
  }
  const char c = text_[pos_++];
  if (c == ',') return 1;
  if (c == bracket) {
    --depth_;
    return 0;
  }
  fail();
  return -1;
}

bool JsonReader::read_key(std::string_view& key) {
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail();
  // Most keys hold no escape and no non-ASCII byte: hand out a view of the text itself.
  const std::size_t start = pos_ + 1;
  const std::size_t i = plain_run_end(text_, start, /*stop_at_non_ascii=*/true);
  if (i < text_.size() && text_[i] == '"') {
    key = text_.substr(start, i - start);
    pos_ = i + 1;
  } else {
    if (!read_string_into(key_buffer_)) return false;
    key = key_buffer_;
  }
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
  ++pos_;
  return true;
}

bool JsonReader::read_escape(std::string& out) {
  // pos_ is just after the backslash.
  if (pos_ >= text_.size()) return fail();
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail();
  }
  auto hex4 = [&](std::uint32_t& v) {
    if (pos_ + 4 > text_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[pos_++]);
      if (h < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return fail();
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();  // a trailing surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail();
    pos_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  text::append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

bool JsonReader::read_string_into(std::string& out) {
  // pos_ is at the opening quotation mark.
  out.clear();
  ++pos_;
  std::size_t chunk = pos_;
  while (pos_ < text_.size()) {
    pos_ = plain_run_end(text_, pos_, /*stop_at_non_ascii=*/true);
    if (pos_ >= text_.size()) break;
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_.substr(chunk, pos_ - chunk));
      ++pos_;
      return true;
    } else if (c == '\\') {
      out.append(text_.substr(chunk, pos_ - chunk));
      ++pos_;
      if (!read_escape(out)) return false;
      chunk = pos_;
    } else if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text_.substr(pos_));
      if (n == 0) return fail();
      pos_ += n;
    } else {
      return fail();  // a control character must be escaped
    }
  }
  return fail();
}

bool JsonReader::skip_string() {
  const char* p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const bool ok = scan_string(p, end);
  pos_ = static_cast<std::size_t>(p - text_.data());
  return ok || fail();
}

bool JsonReader::skip_number() {
  const char* p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const bool ok = scan_number(p, end);
  pos_ = static_cast<std::size_t>(p - text_.data());
  return ok || fail();
}

bool JsonReader::read_integer(bool& negative, std::uint64_t& magnitude) {
  if (failed_) return false;
  skip_white_space();
  negative = false;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail();
  magnitude = 0;
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fail();
      magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  // A fraction or an exponent makes it a floating-point number, which no integer member takes.
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
    return fail();
  return true;
}

bool JsonReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail();
  pos_ += word.size();
  return true;
}

bool JsonReader::next_is_null() {
  if (failed_) return false;
  skip_white_space();
  return text_.substr(pos_, 4) == "null";
}

bool JsonReader::read_null() {
  if (failed_) return false;
  skip_white_space();
  return literal("null");
}

bool JsonReader::read_bool(bool& out) {
  if (failed_) return false;
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    out = true;
    return literal("true");
  }
  out = false;
  return literal("false");
}

bool JsonReader::read_string(std::string& out) {
  if (failed_) return false;
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail();
  return read_string_into(out);
}

bool JsonReader::read_u64(std::uint64_t& out) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!read_integer(negative, magnitude)) return false;
  if (negative && magnitude != 0) return fail();
  out = magnitude;
  return true;
}

bool JsonReader::read_i64(std::int64_t& out) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!read_integer(negative, magnitude)) return false;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return fail();
    out = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return fail();
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool JsonReader::read_i32(std::int32_t& out) {
  std::int64_t wide = 0;
  if (!read_i64(wide)) return false;
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return fail();
  }
  out = static_cast<std::int32_t>(wide);
  return true;
}

bool JsonReader::skip() {
  if (failed_) return false;
  return skip_value();
}

bool JsonReader::skip_value() {
  // Iterative, so skipped nesting costs no stack; the depth still counts against the bound,
  // together with the containers the caller has open. `in_object` holds one bit per level.
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos_;
  std::array<std::uint64_t, 4> in_object{};
  int levels = 0;
  const int room = std::min(max_depth_ - depth_, 255);
  const auto done = [&](bool ok) {
    pos_ = static_cast<std::size_t>(p - begin);
    return ok || fail();
  };
  const auto push = [&](bool object) {
    if (levels >= room) return false;
    auto& word = in_object[static_cast<std::size_t>(levels / 64)];
    const auto bit = std::uint64_t{1} << (levels % 64);
    word = object ? (word | bit) : (word & ~bit);
    ++levels;
    return true;
  };
  const auto top_is_object = [&] {
    const int l = levels - 1;
    return ((in_object[static_cast<std::size_t>(l / 64)] >> (l % 64)) & 1) != 0;
  };
  // At a key: a string, then a colon.
  const auto member_key = [&] {
    skip_ws(p, end);
    if (p >= end || *p != '"' || !scan_string(p, end)) return false;
    skip_ws(p, end);
    if (p >= end || *p != ':') return false;
    ++p;
    return true;
  };

  for (;;) {
    // A value.
    skip_ws(p, end);
    if (p >= end) return done(false);
    switch (*p) {
      case '{':
        ++p;
        if (!push(true)) return done(false);
        skip_ws(p, end);
        if (p < end && *p == '}') {
          ++p;
          --levels;
          break;
        }
        if (!member_key()) return done(false);
        continue;
      case '[':
        ++p;
        if (!push(false)) return done(false);
        skip_ws(p, end);
        if (p < end && *p == ']') {
          ++p;
          --levels;
          break;
        }
        continue;
      case '"':
        if (!scan_string(p, end)) return done(false);
        break;
      case 't':
        if (!scan_word(p, end, "true")) return done(false);
        break;
      case 'f':
        if (!scan_word(p, end, "false")) return done(false);
        break;
      case 'n':
        if (!scan_word(p, end, "null")) return done(false);
        break;
      default:
        if (!scan_number(p, end)) return done(false);
        break;
    }
    // After a value: close containers, or go on to the next element.
    for (;;) {
      if (levels == 0) return done(true);
      skip_ws(p, end);
      if (p >= end) return done(false);
      const char c = *p++;
      const bool object = top_is_object();
      if (c == ',') {
        if (object && !member_key()) return done(false);
        break;
      }
      if (c != (object ? '}' : ']')) return done(false);
      --levels;
    }
  }
}

bool JsonReader::finish() {
  if (failed_) return false;
  skip_white_space();
  if (pos_ != text_.size()) return fail();
  return true;
}

}  // namespace ot::core::web
