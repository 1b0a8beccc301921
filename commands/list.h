// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The List panel's export of its composed text.

#include <string>

#include "commands/host.h"

namespace ot::commands {

// Asks where to save ("<defaultName>.txt" suggested) and writes `content` there byte for byte.
// The saved path as text, or null when the user cancels.
[[nodiscard]] Answer export_text_list(const Host& app, const std::string& default_name,
                                      const std::string& content);

}  // namespace ot::commands
