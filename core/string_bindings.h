// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text bindings to the script values that templates render with.

#include "core/bindings.h"
#include "core/format/expression.h"

namespace ot::core {

// Every name unchanged, every value a script text; nothing added or dropped.
[[nodiscard]] format::ValueBindings string_bindings(Bindings bindings);

}  // namespace ot::core
