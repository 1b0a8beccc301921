// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application configuration built into the executable: identity, the one window, its icon
// and the embedded page. Nothing here is read from a file or the environment.

#include <string_view>

#include "shell/shell.h"

namespace ot::window {

inline constexpr std::string_view kProductName = "Olvane Tamberk";
inline constexpr std::string_view kVersion = OT_VERSION;  // the project's version (CMakeLists.txt)

// The application context the window shell runs with, from the embedded page files. Runs once
// per window start, on the start-up thread.
[[nodiscard]] shell::AppContext run_inner(shell::AssetSource assets);

// The window's icon: the application icon (window/app_icon.h) at 32 x 32 pixels.
[[nodiscard]] shell::WindowIcon default_window_icon();

}  // namespace ot::window
