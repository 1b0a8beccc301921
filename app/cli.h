#pragma once
// The command-line rename mode.

#include <string>
#include <vector>

namespace ot::app::cli {

// The whole mode: arguments (raw bytes, program name excluded, the flag that chose the mode
// included), usage, collection, plan, renames and report. Returns 0, 1 or 2.
[[nodiscard]] int run(std::vector<std::string> args);

}  // namespace ot::app::cli
