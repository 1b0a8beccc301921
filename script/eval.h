// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the tree-walking evaluator. One Evaluator per evaluation: it owns the frames, the
// counters and the budget, and reads the program and the engine without changing them.

#include <tl/expected.hpp>

#include "script/ast.h"
#include "script/engine.h"

namespace ot::script::detail {

[[nodiscard]] tl::expected<Value, EvalError> evaluate(const Engine& engine, const Program& program,
                                                      const Globals& globals,
                                                      const OutputSink& output);

// Metered comparison helpers shared with the standard library. `budget` counts work units and
// is decreased; false from `equal` with budget 0 means the budget ran out.
[[nodiscard]] bool equal(const Value& a, const Value& b, std::size_t& budget);

}  // namespace ot::script::detail
