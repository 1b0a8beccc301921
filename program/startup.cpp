// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/startup.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "cli/cli.h"
#include "cli/options.h"
#include "program/window_module.h"

namespace ot::program {

// Connects the program's entry to its two modes: one pass over the arguments picks the mode, the
// command-line path hands them to cli::run, and the window path locates the executable, loads the
// module and calls its entry.
bool looks_like_cli_invocation(const std::vector<std::string>& args) {
  // Whole arguments, byte for byte: "-Rename", "--help=1" or "-h " choose the window.
  return std::any_of(args.begin(), args.end(),
                     [](std::string_view a) { return cli::chooses_cli_mode(a); });
}

int run_cli(std::vector<std::string> args) {
  return cli::run(std::move(args));
}

int run_window() {
  const auto executable = executable_path();
  // The path error gets its newline here because load_window_module's messages already end in one
  // and fputs adds none.
  auto entry = executable ? load_window_module(window_module_candidates(*executable))
                          : tl::make_unexpected(executable.error() + "\n");
  if (!entry) {
    std::fputs(entry.error().c_str(), stderr);
    return 1;
  }
  return (**entry)();
}

}  // namespace ot::program
