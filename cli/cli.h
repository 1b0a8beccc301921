// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line rename mode.

#include <ostream>
#include <string>
#include <vector>

#include "core/web/endpoints.h"

namespace ot::cli {

// The whole mode: arguments (raw bytes, program name excluded, the flag that chose the mode
// included), usage, collection, plan, renames and report. Returns 0, 1 or 2.
[[nodiscard]] int run(std::vector<std::string> args);

// The same, writing to the given streams in place of standard output and standard error (what
// a template script prints goes to `out` as well), with the online lookups of --db going where
// `services` says. The streams count as no terminal: names go into the lines as they are.
[[nodiscard]] int run(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                      const core::web::ServiceSettings& services = {});

}  // namespace ot::cli
