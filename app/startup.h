#pragma once
// Process entry helpers: the mode choice, the command-line entry and the window start.

#include <string>
#include <vector>

namespace ot::app {

// True when any argument is exactly "-rename", "-h" or "--help" (whole argument, byte for byte).
[[nodiscard]] bool looks_like_cli_invocation(const std::vector<std::string>& args);

// Runs the command-line rename mode with every argument (raw bytes, program name excluded)
// and returns its exit status.
[[nodiscard]] int run_cli(std::vector<std::string> args);

// Starts the window shell and runs its event loop until the window closes. Fatal start-up
// errors print their message on standard error and end the process with status 101.
void run();

}  // namespace ot::app
