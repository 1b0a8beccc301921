#pragma once
// The window's side of the process: serving the page's commands while the window is open.

#include <string>

#include <tl/expected.hpp>

#include "app/app_handle.h"
#include "shell/shell.h"

namespace ot::app {

// Serves the page's commands through `app` on a task runtime of its own until the window
// closes. Then the online requests still running are ended, so that the background work, which
// this waits for, finishes at once and the process can exit. Error: the shell's own.
[[nodiscard]] tl::expected<void, std::string> serve_until_closed(shell::Shell& shell,
                                                                 const AppHandle& app,
                                                                 shell::AppContext context);

}  // namespace ot::app
