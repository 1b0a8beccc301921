// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the work budget of one evaluation. It counts the operations (each step of the
// evaluator, and the work of operators and native functions in units), the memory built, and
// checks the size limits before anything is allocated. The evaluator, the operators and the
// standard library all charge the same Budget, so one bound covers the time of the whole run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "script/engine.h"

namespace ot::script::detail {

// Work is counted in units of about 0.4 ns on a busy machine, and 256 units make one operation,
// so the operation bound (100,000 by default) also bounds the time operators and native
// functions spend: an evaluation that stays within it takes about 10 ms at most. Each kind of
// work is charged what it costs; functions charge before they work wherever the amount is known.
inline constexpr std::size_t kUnitsPerOp = 256;
// A byte copied, compared or searched in bulk; a byte built, which takes its allocation and
// copies, counts twice.
inline constexpr std::size_t kUnitsPerByte = 1;
inline constexpr std::size_t kUnitsPerBuiltByte = 2;
// A byte of a text searched for another text.
inline constexpr std::size_t kUnitsPerSearchedByte = 16;
// A byte of text read character by character: ASCII, and the bytes of other characters.
inline constexpr std::size_t kUnitsPerAsciiByte = 6;
inline constexpr std::size_t kUnitsPerDecodedByte = 48;
// A byte of text mapped or classified character by character (case mapping, trimming, the
// template functions that work on characters).
inline constexpr std::size_t kUnitsPerMappedByte = 128;
// A byte of a text form or debug form of values other than a text.
inline constexpr std::size_t kUnitsPerFormByte = 12;
// A value visited, compared, copied or moved.
inline constexpr std::size_t kUnitsPerElement = 32;
// A new text, map entry or other piece that takes an allocation.
inline constexpr std::size_t kUnitsPerPiece = 1024;

class Budget {
 public:
  explicit Budget(const Limits& limits) : lim_(limits) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  [[nodiscard]] const Limits& limits() const { return lim_; }

  // One operation of the evaluator; false once the bound is passed.
  [[nodiscard]] bool step() { return ++ops_ <= lim_.max_operations; }
  [[nodiscard]] EvalError ops_error() const;

  // Checks that a text of `bytes`, an array of `n` elements or a map of `n` entries may exist.
  [[nodiscard]] tl::expected<void, EvalError> check_text(std::size_t bytes) const;
  [[nodiscard]] tl::expected<void, EvalError> check_array(std::size_t n) const;
  [[nodiscard]] tl::expected<void, EvalError> check_map(std::size_t n) const;
  // Checks that `v` may be put inside an array or map (nesting depth).
  [[nodiscard]] tl::expected<void, EvalError> check_element(const Value& v) const;
  // The error of a value nested `depth` levels deep.
  [[nodiscard]] EvalError depth_error() const;
  // The error of a text past the size limit.
  [[nodiscard]] EvalError text_error() const { return check_text(SIZE_MAX).error(); }

  // Charges `bytes` newly built to the memory budget, and the time it takes to the operations.
  [[nodiscard]] tl::expected<void, EvalError> charge_memory(std::size_t bytes);
  // Charges work units (see kUnitsPerOp).
  [[nodiscard]] tl::expected<void, EvalError> charge_units(std::size_t units);
  // The work units still allowed before the operation bound.
  [[nodiscard]] std::size_t units_left() const;

  // Charges copying a shared array or map before it changes.
  [[nodiscard]] tl::expected<void, EvalError> charge_copy(const Array& items);
  [[nodiscard]] tl::expected<void, EvalError> charge_copy(const Map& entries);
  // Charges reading `text` character by character (counted quickly first).
  [[nodiscard]] tl::expected<void, EvalError> charge_decoded(std::string_view text);
  // Charges the search for `needle` in `hay` (the worst case of the search).
  [[nodiscard]] tl::expected<void, EvalError> charge_search(std::size_t hay, std::size_t needle);
  // Charges looking `key` up in a map of `entries` entries.
  [[nodiscard]] tl::expected<void, EvalError> charge_lookup(std::size_t entries, std::size_t key);

  // The text form or debug form of `v`, bounded by the text limit and charged.
  [[nodiscard]] tl::expected<std::string, EvalError> form(const Value& v, bool debug);
  // Appends the text form of `v` to `out`, bounded by the text limit and charged. On failure
  // `out` is left as it was.
  [[nodiscard]] tl::expected<void, EvalError> append_text_form(std::string& out, const Value& v);
  // Equality with the work charged.
  [[nodiscard]] tl::expected<bool, EvalError> equals(const Value& a, const Value& b);

 private:
  const Limits& lim_;
  std::uint64_t ops_ = 0;
  std::size_t units_ = 0;
  std::size_t built_ = 0;
};

// Equality that spends at most `budget` units (kUnitsPerElement a value, kUnitsPerByte a byte)
// and decreases it; false with budget 0 means the budget ran out before the answer was known.
[[nodiscard]] bool equal(const Value& a, const Value& b, std::size_t& budget);

}  // namespace ot::script::detail
