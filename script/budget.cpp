// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/budget.h"

#include <fmt/format.h>

#include "base/try.h"

namespace ot::script::detail {

// Meters one evaluation. Operations, work units and bytes built accumulate in a single Budget,
// while the check methods compare one size or depth with its limit and charge nothing. Built bytes
// and comparisons are turned into units, and units into operations, so they draw on the same bound
// as step().
EvalError Budget::ops_error() const {
  return EvalError::limit(fmt::format("too many operations (more than {})", lim_.max_operations));
}

tl::expected<void, EvalError> Budget::check_text(std::size_t bytes) const {
  if (bytes > lim_.max_text_bytes) {
    return tl::make_unexpected(
        EvalError::limit(fmt::format("text too long (more than {} bytes)", lim_.max_text_bytes)));
  }
  return {};
}

tl::expected<void, EvalError> Budget::check_array(std::size_t n) const {
  if (n > lim_.max_array_length) {
    return tl::make_unexpected(EvalError::limit(
        fmt::format("array too long (more than {} elements)", lim_.max_array_length)));
  }
  return {};
}

tl::expected<void, EvalError> Budget::check_map(std::size_t n) const {
  if (n > lim_.max_map_entries) {
    return tl::make_unexpected(EvalError::limit(
        fmt::format("map too large (more than {} entries)", lim_.max_map_entries)));
  }
  return {};
}

EvalError Budget::depth_error() const {
  return EvalError::limit(
      fmt::format("value nested too deeply (more than {} levels)", lim_.max_value_depth));
}

tl::expected<void, EvalError> Budget::check_element(const Value& v) const {
  // The container adds a level around `v`: with a limit of 8, a value of depth 7 fits and one of
  // depth 8 is refused.
  if (v.depth() + 1 > lim_.max_value_depth) return tl::make_unexpected(depth_error());
  return {};
}

tl::expected<void, EvalError> Budget::charge_memory(std::size_t bytes) {
  // A running total of everything built; nothing is subtracted when a value is freed.
  built_ += bytes;
  if (built_ > lim_.max_built_bytes) {
    return tl::make_unexpected(EvalError::limit(
        fmt::format("too much memory used (more than {} bytes built)", lim_.max_built_bytes)));
  }
  return charge_units(bytes);
}

tl::expected<void, EvalError> Budget::charge_units(std::size_t units) {
  units_ += units;
  if (units_ >= kUnitsPerOp) {
    // The remainder is kept so that small charges still add up: 200 units pending plus 100 more
    // make one operation and leave 44.
    ops_ += units_ / kUnitsPerOp;
    units_ %= kUnitsPerOp;
    if (ops_ > lim_.max_operations) return tl::make_unexpected(ops_error());
  }
  return {};
}

std::size_t Budget::units_left() const {
  // step() can push ops_ past the limit, and the unsigned subtraction below would then wrap.
  if (ops_ >= lim_.max_operations) return 0;
  return static_cast<std::size_t>(lim_.max_operations - ops_) * kUnitsPerOp - units_;
}

tl::expected<std::string, EvalError> Budget::form(const Value& v, bool debug) {
  std::string s;
  const bool ok = debug ? v.append_debug_form(s, lim_.max_text_bytes)
                        : v.append_text_form(s, lim_.max_text_bytes);
  if (!ok) return tl::make_unexpected(text_error());
  OT_TRY_VOID(charge_memory(s.size()));
  return s;
}

tl::expected<bool, EvalError> Budget::equals(const Value& a, const Value& b) {
  std::size_t budget = units_left();
  const std::size_t start = budget;
  const bool eq = equal(a, b, budget);
  // Zero counts as running out even when the last unit was just enough to reach an answer.
  if (budget == 0) return tl::make_unexpected(ops_error());
  OT_TRY_VOID(charge_units(start - budget));
  return eq;
}

bool equal(const Value& a, const Value& b, std::size_t& budget) {
  if (budget < kUnitsPerElement) {
    // Zeroing the budget is what tells a run-out from a plain mismatch, since both return false.
    budget = 0;
    return false;
  }
  budget -= kUnitsPerElement;
  const Kind ka = a.kind();
  if (ka != b.kind() || (ka != Kind::Text && ka != Kind::Array && ka != Kind::Map)) return a == b;
  if (ka == Kind::Text) {
    const auto& x = a.as_text();
    const auto& y = b.as_text();
    if (&x == &y) return true;
    if (x.size() != y.size()) return false;
    if (budget < x.size()) {
      budget = 0;
      return false;
    }
    // Two texts of 10 bytes cost 14 units: 4 for the visit and 10 for the bytes.
    budget -= x.size();
    return x == y;
  }
  if (ka == Kind::Array) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (&x == &y) return true;
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!equal(x[i], y[i], budget)) return false;
    }
    return true;
  }
  const auto& x = a.as_map();
  const auto& y = b.as_map();
  if (&x == &y) return true;
  if (x.size() != y.size()) return false;
  // The maps are walked in step, so this relies on equal maps iterating in the same key order; the
  // size test above keeps `j` in range.
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    if (i->first != j->first || !equal(i->second, j->second, budget)) return false;
  }
  return true;
}

}  // namespace ot::script::detail
