// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The presets commands of the bridge, over the presets store of app/presets.h.

#include <string>

#include "commands/host.h"
#include "core/json.h"

namespace ot::commands {

// The presets commands of the bridge. The two changing ones check their arguments before they
// touch any file or folder.
[[nodiscard]] Answer save_preset(const Host& app, const std::string& slot,
                                 const std::string& expression);
[[nodiscard]] core::Json list_presets(const Host& app);
[[nodiscard]] Answer delete_preset(const Host& app, const std::string& slot);

}  // namespace ot::commands
