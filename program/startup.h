// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Process entry helpers: the mode choice, the command-line entry and the window start.

#include <string>
#include <vector>

namespace ot::program {

// True when any argument is exactly "-rename", "-h" or "--help" (whole argument, byte for byte).
[[nodiscard]] bool looks_like_cli_invocation(const std::vector<std::string>& args);

// Runs the command-line rename mode with every argument (raw bytes, program name excluded)
// and returns its exit status.
[[nodiscard]] int run_cli(std::vector<std::string> args);

// Loads the window module and runs the window until it closes; returns the exit status. A
// module that cannot be loaded is reported on standard error, status 1. Fatal start-up errors
// inside the window end the process with status 101.
[[nodiscard]] int run_window();

}  // namespace ot::program
