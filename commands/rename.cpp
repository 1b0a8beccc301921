// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rename.h"

#include <exception>

#include "commands/history.h"

namespace ot::commands {

CompactJson execute_rename(const Host& app, std::vector<core::RenamePlanItem> items,
                           core::RenameAction action, core::ConflictPolicy conflict) {
  std::vector<core::RenameResult> results;
  try {
    results = core::execute_renames(items, action, conflict);
  } catch (const std::exception&) {
    // A run that died part-way can't say what it did: no list, and no history batch.
    return {"[]"};
  }
  history::record_batch(app, results, action);
  return {core::compact_json(results)};
}

}  // namespace ot::commands
