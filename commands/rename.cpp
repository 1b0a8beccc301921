// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rename.h"

#include "commands/history.h"

namespace ot::commands {

CompactJson execute_rename(const Host& app, std::vector<core::RenamePlanItem> items,
                           core::RenameAction action, core::ConflictPolicy conflict) {
  // A run that dies part-way can't say what it did: its throw goes to the dispatcher, which
  // answers the empty list and logs it, and no history batch is recorded.
  const auto results = core::execute_renames(items, action, conflict);
  history::record_batch(app, results, action);
  return {core::compact_json(results)};
}

}  // namespace ot::commands
