// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The undo history: which files each window rename batch put where, kept newest first in
// history.json, and the reverting of one batch. Every change of the file is one load, change
// and save under one process-wide lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"
#include "core/rename.h"

namespace ot::core {

inline constexpr std::size_t kHistoryLimit = 50;
inline constexpr std::string_view kBatchNotInHistory =
    "That rename batch isn't in the history log anymore.";

struct HistoryEntry {
  // Raw path bytes: a history of many large batches is read and written on every run, and path
  // objects would split each of its paths into components.
  std::string source;    // where the file was before the rename
  std::string new_path;  // the moved file, the copy or the link
  // What the batch left at new_path. Written as the entry's members "device", "inode" and, for
  // copies, "size" and "mtimeNs" or, for links, "linkTarget". Entries recorded before these
  // were kept have none, and undo judges them by what stands at new_path alone.
  std::optional<MadeIdentity> made = std::nullopt;
  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryBatch {
  std::string id;               // "batch-" + Unix milliseconds
  std::uint64_t timestamp = 0;  // Unix milliseconds
  RenameAction action = RenameAction::Move;
  std::vector<HistoryEntry> entries;
  bool operator==(const HistoryBatch&) const = default;
};

using History = std::vector<HistoryBatch>;  // newest first

// A batch as the History dialog lists it first: without its entries, with their number.
struct HistoryBatchHead {
  std::string id;
  std::uint64_t timestamp = 0;
  RenameAction action = RenameAction::Move;
  std::size_t entry_count = 0;
  bool operator==(const HistoryBatchHead&) const = default;
};

struct RevertOutcome {
  enum class Status { Reverted, SkippedConflict, Failed };
  Status status = Status::Reverted;
  std::filesystem::path path;  // Reverted: the restored path; SkippedConflict: what stands there
  std::string error;           // Failed

  [[nodiscard]] static RevertOutcome reverted(std::filesystem::path restored) {
    return {Status::Reverted, std::move(restored), {}};
  }
  [[nodiscard]] static RevertOutcome skipped_conflict(std::filesystem::path existing) {
    return {Status::SkippedConflict, std::move(existing), {}};
  }
  [[nodiscard]] static RevertOutcome failed(std::string error) {
    return {Status::Failed, {}, std::move(error)};
  }
  bool operator==(const RevertOutcome&) const = default;
};

struct RevertResult {
  std::filesystem::path source;  // the entry's new_path: where the file was before the undo
  RevertOutcome outcome;
  bool operator==(const RevertResult&) const = default;
};

// Puts `batch` first and keeps the newest kHistoryLimit; a batch without entries is dropped.
// An id already in the history moves on to the next free millisecond ("batch-" + timestamp).
void push_batch(History& history, HistoryBatch batch);

// Move batches put the file back; copy and link batches delete what they made, and only while
// it is still what they made.
[[nodiscard]] RevertOutcome revert_one(const HistoryEntry& entry, RenameAction action);
[[nodiscard]] std::vector<RevertResult> revert_batch(const HistoryBatch& batch);

// The renamed items of a run as one batch stamped now; its entries are empty when nothing was
// renamed.
[[nodiscard]] HistoryBatch batch_from_results(const std::vector<RenameResult>& results,
                                              RenameAction action);
[[nodiscard]] bool any_renamed(const std::vector<RenameResult>& results);

[[nodiscard]] Json to_json(const HistoryEntry& entry);
[[nodiscard]] Json to_json(const HistoryBatch& batch);
[[nodiscard]] Json to_json(const HistoryBatchHead& head);  // the entries' number as "entryCount"
[[nodiscard]] Json to_json(const std::vector<HistoryBatchHead>& heads);
[[nodiscard]] Json to_json(const History& history);
[[nodiscard]] Json to_json(const RevertOutcome& outcome);
[[nodiscard]] Json to_json(const RevertResult& result);
[[nodiscard]] Json to_json(const std::vector<RevertResult>& results);

// The file's text: strict. A batch without `action` is a move batch; any other irregularity
// refuses the whole text.
[[nodiscard]] tl::expected<History, std::string> parse_history(std::string_view text);
[[nodiscard]] std::string history_text(const History& history);  // pretty, "[]" when empty
// The text json::to_compact(to_json(history)) gives, written without the tree.
[[nodiscard]] std::string compact_json(const History& history);

// history.json itself. Loading never fails: a missing or unreadable file is an empty history.
[[nodiscard]] History load_history_file(const std::filesystem::path& file);
// compact_json(load_history_file(file)), read and written a batch at a time: the list of a
// large history is never held both as records and as text. Taken without the lock, like loading.
[[nodiscard]] std::string listed_history(const std::filesystem::path& file);
// The history of a large file read in pieces, each costing about its own bytes: first the
// batches without their entries, then the entries of one batch at a time. The first read scans
// the whole file and notes where each batch's entries lie; that scan is kept while the file
// stays the one scanned (the same device, inode, size and change times), and taken again as soon
// as it is not. Taken without the lock, like loading: the file is only ever replaced whole.
// The batches, newest first; a missing or unreadable file has none.
[[nodiscard]] std::vector<HistoryBatchHead> history_heads(const std::filesystem::path& file);
// The entries of the batch at `index` of history_heads(file), which must have the id
// `batch_id`: kBatchNotInHistory when the file now holds no such batch there (it changed since
// it was listed, or never had one).
[[nodiscard]] tl::expected<std::vector<HistoryEntry>, std::string> history_entries(
    const std::filesystem::path& file, std::size_t index, std::string_view batch_id);
// The text json::to_compact(to_json(entry)) gives for each, as one list, written without a tree.
[[nodiscard]] std::string compact_json(const std::vector<HistoryEntry>& entries);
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
