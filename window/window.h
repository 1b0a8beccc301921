// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window mode: the shell, the command bridge into the application and the page.

#include <string>

#include <tl/expected.hpp>

#include "commands/host.h"
#include "shell/shell.h"

namespace ot::window {

// Starts the window shell and runs its event loop until the window closes. Fatal start-up
// errors print their message on standard error and end the process with status 101.
void run();

// Serves the page's commands through `app` on a task runtime of its own until the window
// closes. Then the online requests still running are ended, so that the background work, which
// this waits for, finishes at once and the process can exit. Error: the shell's own.
[[nodiscard]] tl::expected<void, std::string> serve_until_closed(shell::Shell& shell,
                                                                 const commands::Host& app,
                                                                 shell::AppContext context);

}  // namespace ot::window
