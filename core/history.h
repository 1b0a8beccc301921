// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The undo history's records: which files each window rename batch put where, newest first, and
// their texts (history.json's and the page's). The file itself is core/history_file.h, the
// reverting of a batch core/revert.h.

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

// Puts `batch` first and keeps the newest kHistoryLimit; a batch without entries is dropped.
// An id already in the history moves on to the next free millisecond ("batch-" + timestamp).
void push_batch(History& history, HistoryBatch batch);

// Puts a batch that began before others were recorded among them by its time, newest first,
// under its own id (undo finds the newest of two with one id), and keeps kHistoryLimit: the
// newest, and the batch placed whatever its time; a batch without entries is dropped.
void place_batch(History& history, HistoryBatch batch);
// Gives `batch` the next free millisecond while its id is taken in `history`, as push_batch does.
void take_free_id(const History& history, HistoryBatch& batch);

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

// The file's text: strict. A batch without `action` is a move batch; any other irregularity
// refuses the whole text.
[[nodiscard]] tl::expected<History, std::string> parse_history(std::string_view text);
[[nodiscard]] std::string history_text(const History& history);  // pretty, "[]" when empty
// The text json::to_compact(to_json(history)) gives, written without the tree.
[[nodiscard]] std::string compact_json(const History& history);
// The text json::to_compact(to_json(entry)) gives for each, as one list, written without a tree.
[[nodiscard]] std::string compact_json(const std::vector<HistoryEntry>& entries);

}  // namespace ot::core
