// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: what the language's operators compute, apart from the evaluator that walks the tree.
// Each answers the value or the error (without a place: the caller knows where the operator
// stands), and charges its work to the evaluation's Budget.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "script/ast.h"
#include "script/budget.h"

namespace ot::script::detail {

// The operator as written in a script ("+", "..=", "in", ...).
[[nodiscard]] std::string_view op_text(Op op);

// `-v`, `+v`, `!v`.
[[nodiscard]] tl::expected<Value, EvalError> apply_unary(Op op, const Value& v);

// `a op b` for every binary operator but the short-circuit ones (`??`, `||`, `&&`), which the
// evaluator decides before the right side is evaluated.
[[nodiscard]] tl::expected<Value, EvalError> apply_binary(Op op, const Value& a, const Value& b,
                                                          Budget& budget);

// `target[idx]` for arrays, texts (by character) and maps.
[[nodiscard]] tl::expected<Value, EvalError> apply_index(const Value& target, const Value& idx,
                                                         Budget& budget);

// Resolves a possibly negative index against `len`; false when out of range.
[[nodiscard]] bool resolve_index(std::int64_t i, std::size_t len, std::size_t& at);

}  // namespace ot::script::detail
