// SPDX-License-Identifier: GPL-3.0-or-later
// The executable's entry: chooses between the command-line rename mode and the window.
#include <csignal>
#include <string>
#include <vector>

#include "program/startup.h"

int main(int argc, char** argv) {
  // A report or a template's print going to a closed pipe must fail a write, not kill the run.
  std::signal(SIGPIPE, SIG_IGN);

  // Arguments stay raw bytes: a file name need not be UTF-8, and the mode test looks at bytes.
  std::vector<std::string> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  // The command-line branch never loads the window module, so it needs no display and maps
  // none of the window's libraries.
  if (ot::program::looks_like_cli_invocation(args)) return ot::program::run_cli(std::move(args));

  // The window uses no arguments, not even paths a desktop launcher passes along.
  args.clear();
  return ot::program::run_window();
}
