// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: parses script text into a Program, resolving local variables to frame slots and
// calls to their candidates. Enforces the nesting limits and the native stack budget.

#include <memory>
#include <string_view>

#include <tl/expected.hpp>

#include "script/ast.h"
#include "script/engine.h"

namespace ot::script::detail {

[[nodiscard]] tl::expected<std::shared_ptr<Program>, CompileError> parse(
    std::string_view source, const Engine& engine, const Engine::Tables& tables);

}  // namespace ot::script::detail
