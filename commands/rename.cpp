// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rename.h"

#include <exception>

#include "commands/history.h"

namespace ot::commands {

CompactJson execute_rename(const Host& app, std::vector<core::RenamePlanItem> items,
                           core::RenameAction action, core::ConflictPolicy conflict) {
  std::vector<core::RenameResult> results;
  try {
    results = history::run_recorded(app, items, action, conflict);
  } catch (const std::exception&) {
    // A run that died part-way can't say what it did: no list. Its journal stays, and the
    // history's next read takes in what it moved.
    return {"[]"};
  }
  return {core::compact_json(results)};
}

}  // namespace ot::commands
