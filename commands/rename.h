// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The execute_rename command.

#include <vector>

#include "commands/host.h"
#include "core/json.h"
#include "core/rename.h"

namespace ot::commands {

// Runs the plan item by item, records the renamed items in the undo history, and answers one
// RenameResult per item. Never fails as a whole; a run that throws part-way is answered [] by the
// dispatcher, like every list command that throws.
[[nodiscard]] CompactJson execute_rename(const Host& app, std::vector<core::RenamePlanItem> items,
                                         core::RenameAction action, core::ConflictPolicy conflict);

}  // namespace ot::commands
