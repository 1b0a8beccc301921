// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Undoing one history batch on disk: a move batch puts each file back, a copy or link batch
// deletes what it made, each entry only while its path still holds what the batch left there.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/json.h"
#include "core/rename.h"

namespace ot::core {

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

// Move batches put the file back; copy and link batches delete what they made, and only while
// it is still what they made.
[[nodiscard]] RevertOutcome revert_one(const HistoryEntry& entry, RenameAction action);
// Last entry first: an entry whose file stands at another entry's source is reverted before that
// one, so a chain comes back in the reverse of the order it was carried out, whatever the order
// of the entries; a cycle (a swap) goes through a hidden name beside its files. The results are
// in the order of the entries.
// A cycle that can't close (a file of it is gone or replaced) is undone as the chain it then is;
// a file of it whose old name another file has taken comes back beside it under a free numbered
// name, and its outcome, failed, holds that path (RevertOutcome::path).
//
// What an undo that keeps a journal hands in: told just before each act on entry `index` (the
// rename of `from` to `to`, or for a copy or link batch the delete of `from`), and once entry
// `index` is back.
struct RevertControl {
  std::function<void(std::size_t index, const std::string& from, const std::string& to)> before_act;
  std::function<void(std::size_t index)> reverted;
};
[[nodiscard]] std::vector<RevertResult> revert_batch(const HistoryBatch& batch,
                                                     const RevertControl* control = nullptr);

// Whether the entry's new path still holds what the batch left there, judged by its recorded
// identity as undo judges it (without one: whether anything is there).
[[nodiscard]] bool still_made(const HistoryEntry& entry, RenameAction action);

[[nodiscard]] Json to_json(const RevertOutcome& outcome);
[[nodiscard]] Json to_json(const RevertResult& result);
[[nodiscard]] Json to_json(const std::vector<RevertResult>& results);

}  // namespace ot::core
