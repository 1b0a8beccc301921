// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// history.json itself: every change of the file is one load, change and save under this
// process's lock for it and the configuration folder's lock (core/guarded_update.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/history.h"
#include "core/rename.h"
#include "core/revert.h"

namespace ot::core {

// history.json itself. Loading never fails: a missing or unreadable file is an empty history.
[[nodiscard]] History load_history_file(const std::filesystem::path& file);
// compact_json(load_history_file(file)), read and written a batch at a time: the list of a
// large history is never held both as records and as text. Taken without the lock, like loading.
[[nodiscard]] std::string listed_history(const std::filesystem::path& file);
// Replaces the file atomically; an existing file that doesn't read as a history is kept aside
// first. Error: "couldn't write <file>: <system error text>" (or the keeping-aside error).
[[nodiscard]] tl::expected<void, std::string> save_history_file(const std::filesystem::path& file,
                                                                const History& history);
// Adds the renamed items of a run as one new batch; does nothing (not even read the file)
// when none was renamed. The error of the save is the answer; callers may drop it.
[[nodiscard]] tl::expected<void, std::string> record_batch(const std::filesystem::path& file,
                                                           const std::vector<RenameResult>& results,
                                                           RenameAction action);
// Takes the newest batch with exactly this id out of the history and saves the rest, before
// anything is reverted: an error (kBatchNotInHistory or the save's) means nothing changed.
[[nodiscard]] tl::expected<HistoryBatch, std::string> take_batch(const std::filesystem::path& file,
                                                                 std::string_view batch_id);
// Undoes the newest batch with exactly this id; kBatchNotInHistory when there is none. A move
// batch leaves the history before anything moves, so a failure answer (the save's error) means
// nothing changed. A copy or link batch only deletes what it made: its entries go first and the
// shortened history is saved after, so a full disk can be freed; if that save fails the batch
// stays listed and the results are the answer all the same.
[[nodiscard]] tl::expected<std::vector<RevertResult>, std::string> undo_batch(
    const std::filesystem::path& file, std::string_view batch_id);

}  // namespace ot::core
