// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rename.h"

#include "commands/history.h"

namespace ot::commands {

CompactJson execute_rename(const Host& app, std::vector<core::RenamePlanItem> items,
                           core::RenameAction action, core::ConflictPolicy conflict) {
  // A run that dies part-way can't say what it did: its throw goes to the dispatcher, which
  // fails the call with the runtime's text and logs it. Its journal stays, and the history's
  // next read takes in what it moved.
  const auto results = history::run_recorded(app, items, action, conflict);
  return {core::compact_json(results)};
}

}  // namespace ot::commands
