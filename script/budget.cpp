// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/budget.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/try.h"

namespace ot::script::detail {

EvalError Budget::ops_error() const {
  return EvalError::limit(LimitKind::Operations,
                          fmt::format("too many operations (more than {})", lim_.max_operations));
}

tl::expected<void, EvalError> Budget::check_text(std::size_t bytes) const {
  if (bytes > lim_.max_text_bytes) {
    return tl::make_unexpected(EvalError::limit(
        LimitKind::Size, fmt::format("text too long (more than {} bytes)", lim_.max_text_bytes)));
  }
  return {};
}

tl::expected<void, EvalError> Budget::check_array(std::size_t n) const {
  if (n > lim_.max_array_length) {
    return tl::make_unexpected(EvalError::limit(
        LimitKind::Size,
        fmt::format("array too long (more than {} elements)", lim_.max_array_length)));
  }
  return {};
}

tl::expected<void, EvalError> Budget::check_map(std::size_t n) const {
  if (n > lim_.max_map_entries) {
    return tl::make_unexpected(EvalError::limit(
        LimitKind::Size,
        fmt::format("map too large (more than {} entries)", lim_.max_map_entries)));
  }
  return {};
}

EvalError Budget::depth_error() const {
  return EvalError::limit(
      LimitKind::Size,
      fmt::format("value nested too deeply (more than {} levels)", lim_.max_value_depth));
}

tl::expected<void, EvalError> Budget::check_element(const Value& v) const {
  if (v.depth() + 1 > lim_.max_value_depth) return tl::make_unexpected(depth_error());
  return {};
}

tl::expected<void, EvalError> Budget::charge_memory(std::size_t bytes) {
  built_ += bytes;
  if (built_ > lim_.max_built_bytes) {
    return tl::make_unexpected(EvalError::limit(
        LimitKind::Memory,
        fmt::format("too much memory used (more than {} bytes built)", lim_.max_built_bytes)));
  }
  return charge_units(bytes * kUnitsPerBuiltByte);
}

tl::expected<void, EvalError> Budget::charge_units(std::size_t units) {
  units_ += units;
  if (units_ >= kUnitsPerOp) {
    ops_ += units_ / kUnitsPerOp;
    units_ %= kUnitsPerOp;
    if (ops_ > lim_.max_operations) return tl::make_unexpected(ops_error());
  }
  return {};
}

std::size_t Budget::units_left() const {
  if (ops_ >= lim_.max_operations) return 0;
  return static_cast<std::size_t>(lim_.max_operations - ops_) * kUnitsPerOp - units_;
}

tl::expected<void, EvalError> Budget::charge_copy(const Array& items) {
  OT_TRY_VOID(charge_memory(items.size() * sizeof(Value)));
  return charge_units(items.size() * kUnitsPerElement);
}

tl::expected<void, EvalError> Budget::charge_copy(const Map& entries) {
  // Each entry is a node of its own, with its key copied.
  std::size_t keys = 0;
  for (const auto& [k, v] : entries) keys += k.size();
  OT_TRY_VOID(charge_memory(entries.size() * (sizeof(Value) + 48) + keys));
  return charge_units(entries.size() * kUnitsPerPiece);
}

tl::expected<void, EvalError> Budget::charge_decoded(std::string_view text) {
  // Eight bytes at a time: the count costs a small part of the decoding it prices.
  std::size_t other = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    other += static_cast<std::size_t>(__builtin_popcountll(word & 0x8080808080808080ULL));
  }
  for (; i < text.size(); ++i) other += static_cast<unsigned char>(text[i]) >= 0x80;
  return charge_units((text.size() - other) * kUnitsPerAsciiByte + other * kUnitsPerDecodedByte);
}

tl::expected<void, EvalError> Budget::charge_search(std::size_t hay, std::size_t needle) {
  // The search is linear in both lengths whatever the texts (see unicode::find).
  return charge_units((hay + needle) * kUnitsPerSearchedByte);
}

tl::expected<void, EvalError> Budget::charge_lookup(std::size_t entries, std::size_t key) {
  std::size_t levels = 1;
  while (entries > 1) {
    entries >>= 1;
    ++levels;
  }
  return charge_units(levels * (kUnitsPerElement + key * kUnitsPerByte));
}

namespace {

// Whether the text form of `v` is made by copying bytes (and so costs no more than that).
bool plain_text_form(const Value& v) {
  switch (v.kind()) {
    case Kind::Array:
    case Kind::Map:
      return false;
    default:
      return true;
  }
}

}  // namespace

tl::expected<void, EvalError> Budget::append_text_form(std::string& out, const Value& v) {
  const std::size_t before = out.size();
  if (v.kind() == Kind::Text) {
    const std::string& t = v.as_text();
    OT_TRY_VOID(check_text(before + t.size()));
    OT_TRY_VOID(charge_memory(t.size()));
    out += t;
    return {};
  }
  if (plain_text_form(v)) {
    if (!v.append_text_form(out, lim_.max_text_bytes)) {
      out.resize(before);
      return tl::make_unexpected(text_error());
    }
    return charge_memory(out.size() - before);
  }
  // Building the form of an array or map visits each element: it may stop early when the
  // budget would not cover the bytes it makes.
  const std::size_t affordable = units_left() / kUnitsPerFormByte;
  const bool by_budget = affordable < lim_.max_text_bytes - std::min(before, lim_.max_text_bytes);
  const std::size_t max = by_budget ? before + affordable : lim_.max_text_bytes;
  if (!v.append_text_form(out, max)) {
    out.resize(before);
    return tl::make_unexpected(by_budget ? ops_error() : text_error());
  }
  const std::size_t made = out.size() - before;
  OT_TRY_VOID(charge_memory(made));
  return charge_units(made * (kUnitsPerFormByte - kUnitsPerBuiltByte));
}

tl::expected<std::string, EvalError> Budget::form(const Value& v, bool debug) {
  if (!debug) {
    std::string s;
    OT_TRY_VOID(append_text_form(s, v));
    return s;
  }
  const std::size_t affordable = units_left() / kUnitsPerFormByte;
  const bool by_budget = affordable < lim_.max_text_bytes;
  std::string s;
  if (!v.append_debug_form(s, by_budget ? affordable : lim_.max_text_bytes)) {
    return tl::make_unexpected(by_budget ? ops_error() : text_error());
  }
  OT_TRY_VOID(charge_memory(s.size()));
  OT_TRY_VOID(charge_units(s.size() * (kUnitsPerFormByte - kUnitsPerBuiltByte)));
  return s;
}

tl::expected<bool, EvalError> Budget::equals(const Value& a, const Value& b) {
  OT_TRY_VOID(charge_units(kUnitsPerElement));  // the call itself
  std::size_t budget = units_left();
  const std::size_t start = budget;
  const bool eq = equal(a, b, budget);
  if (budget == 0) return tl::make_unexpected(ops_error());
  OT_TRY_VOID(charge_units(start - budget));
  return eq;
}

bool equal(const Value& a, const Value& b, std::size_t& budget) {
  if (budget < kUnitsPerElement) {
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
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    const std::size_t key = std::min(i->first.size(), j->first.size());
    if (budget < key) {
      budget = 0;
      return false;
    }
    budget -= key;
    if (i->first != j->first || !equal(i->second, j->second, budget)) return false;
  }
  return true;
}

}  // namespace ot::script::detail
