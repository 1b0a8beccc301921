// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Compiled regular expressions on PCRE2 (UTF, Unicode properties, "$" only at the very end).
// "\b" and "\s" are rewritten before compiling so that word characters and white space are the
// ones the rest of the program uses (Alphabetic, marks, Nd, Pc, the two join controls; the
// White_Space property) instead of PCRE2's own, slightly different, sets.
//
// A Regex is immutable once built and may be searched from any number of threads at once; each
// search brings its own MatchData, which lives on the caller's stack and does not allocate.

#include <array>
#include <cstddef>  // std::byte, std::size_t
#include <string>
#include <string_view>

#include <tl/expected.hpp>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_general_context_8;

namespace ot::core {

// The pattern text with "\b", "\B", "\s" and "\S" spelt out as explicit Unicode classes.
[[nodiscard]] std::string with_unicode_classes(std::string_view pattern);

class MatchData;

class Regex {
 public:
  // Compiles (and, where the platform allows, JIT-compiles) a pattern after the class rewrite.
  // The error text carries PCRE2's message and the offset in the rewritten pattern.
  [[nodiscard]] static tl::expected<Regex, std::string> compile(std::string_view pattern);

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // Leftmost match anywhere in `subject`. Text that is not valid UTF-8 never matches; callers
  // that have validated it already say so and spare PCRE2 a second check.
  enum class Subject { unchecked, valid_utf8 };
  [[nodiscard]] bool search(std::string_view subject, MatchData& match,
                            Subject kind = Subject::unchecked) const;

  [[nodiscard]] std::size_t group_count() const noexcept { return groups_; }

 private:
  explicit Regex(pcre2_real_code_8* code, std::size_t groups) : code_(code), groups_(groups) {}
  pcre2_real_code_8* code_ = nullptr;
  std::size_t groups_ = 0;
};

// Room for the whole match and up to kMaxGroups capture groups of one search at a time.
class MatchData {
 public:
  static constexpr std::size_t kMaxGroups = 7;

  MatchData();
  ~MatchData();
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  // Group 0 is the whole match. A group that took no part in the match is npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  [[nodiscard]] std::size_t start(std::size_t group = 0) const;
  [[nodiscard]] std::size_t end(std::size_t group = 0) const;
  // The group's text in the subject of the last successful search (empty when unset).
  [[nodiscard]] std::string_view text(std::size_t group = 0) const;

 private:
  friend class Regex;
  static void* allocate(std::size_t size, void* self);
  static void release(void* block, void* self);

  // PCRE2 asks for its context and match block through allocate(); both fit here, so a search
  // costs no heap allocation. Anything larger (the interpreter's frames when JIT is missing)
  // falls back to malloc.
  alignas(std::max_align_t) std::array<std::byte, 512> arena_{};
  std::size_t used_ = 0;
  pcre2_real_general_context_8* context_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  std::string_view subject_;
};

}  // namespace ot::core
