// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// history.json itself: every change of the file is one load, change and save under this
// process's lock for it and the configuration folder's lock (core/guarded_update.h).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/history.h"
#include "core/history_journal.h"
#include "core/rename.h"
#include "core/revert.h"

namespace ot::core {

// Folds the journals left beside `file` by batches and undos that didn't end
// (core/history_journal.h) into the history and removes them: a batch's as a batch of the files
// found where it put them, an undo's by leaving its batch the entries whose files did not come
// back. Journals of runs still going are left alone. Every read and change below does this
// first (dropping its error, which the window's commands look for first and log); the window
// does it once at its start too. Error: the folder lock's, or the history's save.
tl::expected<void, std::string> fold_left_journals(const std::filesystem::path& file);

// A window batch as it runs: its journal is written beside `file` before the first file moves
// (a batch whose journal can't be written runs all the same), each item is added to it as it
// is carried out, and at the end the batch is recorded (record_batch) and its journal removed.
// A journal whose batch couldn't be recorded stays, for the next fold. `carried_out` is told
// of each item as soon as it is done, before what it left goes into the journal (its act's line
// ahead is there already), and `ahead` of each act once its line is in the journal, just before
// the act.
struct RecordedRun {
  std::vector<RenameResult> results;
  tl::expected<void, std::string> recorded;  // the recording's error, for the window to tell
};
[[nodiscard]] RecordedRun run_recorded_batch(
    const std::filesystem::path& file, const std::vector<RenamePlanItem>& items,
    RenameAction action, ConflictPolicy policy,
    const std::function<void(std::size_t, const RenameResult&)>& carried_out = {},
    const std::function<void(const ActAhead&)>& ahead = {});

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
// With the run's `journal`, the journal is removed once the history holds the batch (or at once
// when nothing was renamed), under the folder's lock.
[[nodiscard]] tl::expected<void, std::string> record_batch(const std::filesystem::path& file,
                                                           const std::vector<RenameResult>& results,
                                                           RenameAction action,
                                                           BatchJournal* journal = nullptr);
// Takes the newest batch with exactly this id out of the history and saves the rest, before
// anything is reverted: an error (kBatchNotInHistory or the save's) means nothing changed.
[[nodiscard]] tl::expected<HistoryBatch, std::string> take_batch(const std::filesystem::path& file,
                                                                 std::string_view batch_id);
// Undoes the newest batch with exactly this id, last entry first (revert_batch);
// kBatchNotInHistory when there is none. The entries that weren't reverted stay in the history
// as the batch, under its id (each where its file is), so that it can be undone again once their
// cause is fixed; the batch leaves when none is left. The undo is journaled like a batch: its
// journal is durable before the first file moves back, and a failure to write it is the answer,
// with nothing changed. The batch stays in the history until the undo ends; if the history
// can't be saved then, the results are the answer all the same, the save's error goes to
// `not_saved`, and the journal stays for the next fold. `each_line` is told after each line
// the undo adds to its journal (an act about to be done, or a file back).
[[nodiscard]] tl::expected<std::vector<RevertResult>, std::string> undo_batch(
    const std::filesystem::path& file, std::string_view batch_id, std::string* not_saved = nullptr,
    const std::function<void()>& each_line = {});

}  // namespace ot::core
