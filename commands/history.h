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

// Records the renamed items of a run as one batch. Nothing renamed: the file is neither read
// nor written. A failure is dropped: the rename's answer stands either way.
void record_batch(const Host& app, const std::vector<core::RenameResult>& results,
                  core::RenameAction action);

}  // namespace history

// Reverts the batch and takes it out of the history (core::undo_batch: a move batch leaves the
// history first; a copy or link batch is deleted first, so a full disk can be freed). Fails with
// "That rename batch isn't in the history log anymore." or, for a move batch, the save's error
// text, and then nothing changed.
[[nodiscard]] Answer undo_rename_batch(const Host& app, const std::string& batch_id);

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
