// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe command of the Rename panel.

#include <string>
#include <vector>

#include "core/json.h"

namespace ot::commands {

// One ProbeOutcome per path, in order. Never fails: what cannot be read stays null.
[[nodiscard]] core::Json probe_media_files(const std::vector<std::string>& paths);

}  // namespace ot::commands
