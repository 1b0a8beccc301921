// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the work budget of one evaluation. It counts the operations (each step of the
// evaluator, and the work of operators and native functions in units), the memory built, and
// checks the size limits before anything is allocated. The evaluator, the operators and the
// standard library all charge the same Budget, so one bound covers the time of the whole run.

#include <cstddef>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "script/engine.h"

namespace ot::script::detail {

// Work is counted in units: a byte of text scanned or built is one, a value visited is four, and
// 256 units make one operation. So the operation bound also bounds the time natives spend.
inline constexpr std::size_t kUnitsPerElement = 4;
inline constexpr std::size_t kUnitsPerOp = 256;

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

  // The text form or debug form of `v`, bounded by the text limit and charged.
  [[nodiscard]] tl::expected<std::string, EvalError> form(const Value& v, bool debug);
  // Equality with the work charged.
  [[nodiscard]] tl::expected<bool, EvalError> equals(const Value& a, const Value& b);

 private:
  const Limits& lim_;
  std::uint64_t ops_ = 0;
  std::size_t units_ = 0;
  std::size_t built_ = 0;
};

// Equality that spends at most `budget` units and decreases it; false with budget 0 means the
// budget ran out before the answer was known.
[[nodiscard]] bool equal(const Value& a, const Value& b, std::size_t& budget);

}  // namespace ot::script::detail
