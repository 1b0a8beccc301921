// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Undoing one history batch on disk: a move batch puts each file back, a copy or link batch
// deletes what it made, each entry only while its path still holds what the batch left there.

#include <filesystem>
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
[[nodiscard]] std::vector<RevertResult> revert_batch(const HistoryBatch& batch);

[[nodiscard]] Json to_json(const RevertOutcome& outcome);
[[nodiscard]] Json to_json(const RevertResult& result);
[[nodiscard]] Json to_json(const std::vector<RevertResult>& results);

}  // namespace ot::core
