// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/regex.h"

// Wraps PCRE2 so that a pattern is rewritten, compiled once and then searched with caller-supplied
// match storage. Compiling first expands the word and space escapes into explicit Unicode classes,
// then rejects patterns with more groups than the match storage can hold. A search writes its
// offsets into that storage and records the subject there, and the accessors read both back. The
// code unit width must be defined before pcre2.h is included, since it selects the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>  // std::malloc, std::free
#include <utility>  // std::exchange

#include <fmt/format.h>

namespace ot::core {
namespace {

// Word characters and white space as core/text defines them.
constexpr std::string_view kWordItems = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";
// Kept without brackets, so the same item fits inside a class the pattern has already opened.
constexpr std::string_view kSpaceItem = R"(\p{White_Space})";
constexpr std::string_view kNotSpaceItem = R"(\P{White_Space})";

// Built from lookarounds, so it consumes no text. At either end of the subject the negative
// lookarounds succeed, so an end counts as a non-word side.
void append_boundary(std::string& out, bool negated) {
  const std::string w = fmt::format("[{}]", kWordItems);
  if (!negated) {
    // A word character on exactly one side.
    out += fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", w);
  } else {
    out += fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", w);
  }
}

}  // namespace

// One pass over the pattern, where in_class decides whether an escape needs its own brackets: \s+
// becomes [\p{White_Space}]+, while [\s,] becomes [\p{White_Space},]. A lone backslash at the end
// is copied for PCRE2 to judge.
std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 'Q') {  // quoted run: copied up to and including its \E
        const std::size_t stop = pattern.find("\\E", i + 1);
        const std::size_t until = stop == std::string_view::npos ? pattern.size() : stop + 2;
        out.append(pattern.substr(i - 1, until - (i - 1)));
        // The loop's ++i then lands on the first character after the run; an unclosed run takes
        // the rest of the pattern.
        i = until - 1;
      } else if (e == 's') {
        if (in_class) {
          out += kSpaceItem;
        } else {
          out += '[';
          out += kSpaceItem;
          out += ']';
        }
      } else if (e == 'S') {
        if (in_class) {
          out += kNotSpaceItem;
        } else {
          out += '[';
          out += kNotSpaceItem;
          out += ']';
        }
      } else if ((e == 'b' || e == 'B') && !in_class) {  // inside a class \b is a backspace
        append_boundary(out, e == 'B');
      } else {
        // Copying both characters together keeps \[ from opening a class and the second backslash
        // of \\b from starting a new escape.
        out += c;
        out += e;
      }
      continue;
    }
    out += c;
    if (!in_class && c == '[') {
      in_class = true;
      // A ']' right after "[" or "[^" is a literal member, not the end of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    } else if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // Copied whole, because its ']' would otherwise end the outer class: in [[:alpha:]\s] the \s
      // must still be seen as inside.
      const std::size_t stop = pattern.find(":]", i + 2);  // POSIX class such as [:alpha:]
      if (stop != std::string_view::npos) {
        out.append(pattern.substr(i + 1, stop + 2 - (i + 1)));
        i = stop + 1;
      }
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

tl::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  const std::string rewritten = with_unicode_classes(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error, message.data(), message.size());
    return tl::make_unexpected(fmt::format("couldn't compile the pattern {}: {} at offset {}",
                                           pattern, reinterpret_cast<const char*>(message.data()),
                                           offset));
  }
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // MatchData has offset pairs for the whole match and kMaxGroups groups only. No Regex owns the
  // code yet, so it is freed here.
  if (captures > MatchData::kMaxGroups) {
    pcre2_code_free(code);
    return tl::make_unexpected(
        fmt::format("couldn't compile the pattern {}: more than {} capture groups", pattern,
                    MatchData::kMaxGroups));
  }
  // Without JIT (a platform that lacks it) the interpreter gives the same results, only slower.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(code, captures);
}

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)), groups_(other.groups_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  // Without this check a self-move would free the code and then keep the dangling pointer.
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = std::exchange(other.code_, nullptr);
    groups_ = other.groups_;
  }
  return *this;
}

Regex::~Regex() {
  pcre2_code_free(code_);
}

bool Regex::search(std::string_view subject, MatchData& match, Subject kind) const {
  // Cleared first, so a failed search leaves no offsets or text of an earlier one readable.
  match.subject_ = {};
  if (code_ == nullptr || match.data_ == nullptr) return false;
  // PCRE2 10.42 refuses a null subject even when it is empty.
  const char* bytes = subject.data() != nullptr ? subject.data() : "";
  // Skipping the check on text that is not valid UTF-8 is undefined behaviour in PCRE2, so
  // valid_utf8 is a promise by the caller.
  const std::uint32_t options = kind == Subject::valid_utf8 ? PCRE2_NO_UTF_CHECK : 0;
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), 0, options,
                             match.data_, nullptr);
  // Negative: no match or an error (invalid UTF-8, a resource limit); both count as no match.
  if (rc <= 0) return false;
  // Only a view is kept: the subject's bytes must outlive any use of text(). Its pointer is never
  // null here, which is how start() and end() recognise a match.
  match.subject_ = std::string_view(bytes, subject.size());
  return true;
}

MatchData::MatchData() {
  context_ = pcre2_general_context_create(&MatchData::allocate, &MatchData::release, this);
  if (context_ != nullptr) data_ = pcre2_match_data_create(kMaxGroups + 1, context_);
}

MatchData::~MatchData() {
  pcre2_match_data_free(data_);
  pcre2_general_context_free(context_);
}

void* MatchData::allocate(std::size_t size, void* self) {
  auto& m = *static_cast<MatchData*>(self);
  constexpr std::size_t align = alignof(std::max_align_t);
  // Rounds up to a multiple of the alignment, so the next block starts aligned too: with 16, a
  // size of 100 takes 112 bytes.
  const std::size_t rounded = (size + align - 1) / align * align;
  // used_ never exceeds the arena's size, so the subtraction can't wrap.
  if (rounded <= m.arena_.size() - m.used_) {
    void* block = m.arena_.data() + m.used_;
    m.used_ += rounded;
    return block;
  }
  return std::malloc(size);
}

void MatchData::release(void* block, void* self) {
  auto& m = *static_cast<MatchData*>(self);
  const auto* p = static_cast<const std::byte*>(block);
  // The address alone tells arena blocks from malloc's; arena space is not reused after a release.
  if (p >= m.arena_.data() && p < m.arena_.data() + m.arena_.size()) return;  // freed with us
  std::free(block);
}

std::size_t MatchData::start(std::size_t group) const {
  if (data_ == nullptr || subject_.data() == nullptr || group > kMaxGroups) return npos;
  // Offsets lie in pairs, start then end: group 2 has elements 4 and 5.
  const PCRE2_SIZE value = pcre2_get_ovector_pointer(data_)[2 * group];
  return value == PCRE2_UNSET ? npos : value;
}

std::size_t MatchData::end(std::size_t group) const {
  if (data_ == nullptr || subject_.data() == nullptr || group > kMaxGroups) return npos;
  const PCRE2_SIZE value = pcre2_get_ovector_pointer(data_)[2 * group + 1];
  return value == PCRE2_UNSET ? npos : value;
}

std::string_view MatchData::text(std::size_t group) const {
  const std::size_t s = start(group);
  const std::size_t e = end(group);
  // A \K inside a lookahead can put the start after the end, and e - s would then wrap to a huge
  // length.
  if (s == npos || e == npos || e < s) return {};
  return subject_.substr(s, e - s);
}

}  // namespace ot::core
