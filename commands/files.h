// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file-intake commands: dropped paths, the open-files dialog and the folder dialog.

#include <string>
#include <vector>

#include "commands/host.h"
#include "core/json.h"

namespace ot::commands {

// The FileEntry list for the dropped files and folders. Never fails as a whole (a throw is
// answered [] by the dispatcher).
[[nodiscard]] core::Json expand_dropped_paths(const std::vector<std::string>& paths);

// The FileEntry list of what the user chose in the native dialog; [] when it was cancelled.
[[nodiscard]] core::Json pick_files(const Host& app);
[[nodiscard]] core::Json pick_folder(const Host& app);

}  // namespace ot::commands
