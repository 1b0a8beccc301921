// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application side of template rendering, as the bridge command and tests call it.

#include <map>
#include <string>

#include "commands/host.h"

namespace ot::commands {

// Compiles `expression` afresh, renders it with `bindings`, and answers the rendered text as a
// JSON string, or the template error's display text.
[[nodiscard]] Answer render_expression(const std::string& expression,
                                       const std::map<std::string, std::string>& bindings);

}  // namespace ot::commands
