// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The undo history as the window uses it: history.json in the configuration directory, the
// recording hook of execute_rename, and the undo_rename_batch and list_rename_history commands.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "commands/host.h"
#include "core/history.h"
#include "core/history_file.h"
#include "core/json.h"
#include "core/rename.h"

namespace ot::commands {

namespace history {

// The configuration directory (created on every call) joined with "history.json".
[[nodiscard]] tl::expected<std::filesystem::path, std::string> history_path(const Host& app);

// Never fails: no directory, a missing or an unreadable file give an empty history.
[[nodiscard]] core::History load(const Host& app);

// Writes the whole history; an unreadable file there is kept aside first.
[[nodiscard]] tl::expected<void, std::string> save(const Host& app, const core::History& history);

// Runs a window batch and records it: its journal is written before the first file moves and
// kept up as the files are carried out, so that a batch cut short can still be undone
// (core::run_recorded_batch). Without a configuration directory the batch runs unrecorded. A
// failure to record doesn't change the rename's answer; it is kept for rename_history_error,
// which the page asks right after.
[[nodiscard]] std::vector<core::RenameResult> run_recorded(
    const Host& app, const std::vector<core::RenamePlanItem>& items, core::RenameAction action,
    core::ConflictPolicy conflict);

// Folds the journals that batches cut short left into the history; the window's start does this
// once, and every history command does it too.
void fold_left_journals(const Host& app);

}  // namespace history

// Reverts the batch and takes it out of the history (core::undo_batch: a move batch leaves the
// history first; a copy or link batch is deleted first, so a full disk can be freed). Fails with
// "That rename batch isn't in the history log anymore." or, for a move batch, the save's error
// text, and then nothing changed.
[[nodiscard]] Answer undo_rename_batch(const Host& app, const std::string& batch_id);

// Why the last rename batch of this process couldn't be added to the history (the save's error
// text), or null when it could or none was recorded since the last question. Answered once:
// the page asks after each rename, so that the user doesn't take the batch for undoable.
[[nodiscard]] core::Json rename_history_error();

// The recorded batches, newest first: all of a large history's entries, so written as text.
[[nodiscard]] CompactJson list_rename_history(const Host& app);

// The same list in pieces, so that no one answer (nor its reading by the page) holds the whole
// of a large history: first the batches without their entries, each with "entryCount" in their
// place; then the entries of one batch, named by its place in that list and its id. A batch
// that is no longer there (the history changed since it was listed) fails with "That rename
// batch isn't in the history log anymore."; the list is then read again.
[[nodiscard]] core::Json list_rename_history_batches(const Host& app);
[[nodiscard]] WrittenAnswer list_rename_history_entries(const Host& app, std::size_t index,
                                                        const std::string& batch_id);

}  // namespace ot::commands
