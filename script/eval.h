// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the tree-walking evaluator. One Evaluator per evaluation: it owns the frames, control
// flow and the work Budget, and reads the program and the engine without changing them. What
// the operators compute is in operators.h.

#include <tl/expected.hpp>

#include "script/ast.h"
#include "script/engine.h"

namespace ot::script::detail {

[[nodiscard]] tl::expected<Value, EvalError> evaluate(const Engine& engine, const Program& program,
                                                      const Globals& globals,
                                                      const OutputSink& output);

}  // namespace ot::script::detail
