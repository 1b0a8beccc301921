// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rename engine: carries out a rename plan item by item (move, copy or symbolic link under
// a conflict policy), each item with its own outcome. Used by the window's execute_rename
// command and directly by the command-line mode, which hands in raw path bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"

namespace ot::core {

enum class RenameAction { Move, Copy, Symlink };           // "move" | "copy" | "symlink"
enum class ConflictPolicy { Skip, AutoNumber, Override };  // "skip" | "autoNumber" | "override"

struct RenamePlanItem {
  std::string source;    // raw path bytes as the caller has them; may be relative
  std::string new_name;  // relative to the source's folder; "/" makes subfolders
  bool operator==(const RenamePlanItem&) const = default;
};

// What a rename left at its new path, as lstat gives it right after the act. Undo acts on the
// path only while it still gives this: a file, folder or link put there since changes it.
struct MadeIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Copies only: undo deletes a copy nobody has changed since.
  std::optional<std::uint64_t> size = std::nullopt;
  std::optional<std::int64_t> mtime_ns = std::nullopt;
  // Links only: the text the link holds.
  std::optional<std::string> link_target = std::nullopt;
  bool operator==(const MadeIdentity&) const = default;
};

struct RenameOutcome {
  enum class Status { Renamed, Unchanged, SkippedConflict, Failed };
  Status status = Status::Unchanged;
  std::string path;   // raw bytes; Renamed: the new path; SkippedConflict: what stood in the way
  std::string error;  // Failed: the text shown to the user
  // Renamed: what the act left at `path`, for the undo history; none where it couldn't be read.
  // Not part of the answer, so not part of equality either.
  std::optional<MadeIdentity> made = std::nullopt;

  [[nodiscard]] static RenameOutcome renamed(std::string new_path) {
    return {Status::Renamed, std::move(new_path), {}};
  }
  [[nodiscard]] static RenameOutcome unchanged() { return {}; }
  [[nodiscard]] static RenameOutcome skipped_conflict(std::string existing) {
    return {Status::SkippedConflict, std::move(existing), {}};
  }
  [[nodiscard]] static RenameOutcome failed(std::string error) {
    return {Status::Failed, {}, std::move(error)};
  }
  bool operator==(const RenameOutcome& other) const {
    return status == other.status && path == other.path && error == other.error;
  }
};

struct RenameResult {
  std::string source;  // the item's source, unchanged
  RenameOutcome outcome;
  bool operator==(const RenameResult&) const = default;
};

// One item: checks the new name, settles a conflict under `policy`, creates missing subfolders
// and acts. Never fails as a whole; every failure is a Failed outcome with its text.
[[nodiscard]] RenameOutcome rename_one(const std::filesystem::path& source,
                                       std::string_view new_name, RenameAction action,
                                       ConflictPolicy policy);

// The whole plan, one result per item in the plan's order. Items run one after another, but
// the plan is looked at as a whole first: an item whose target is the name of another item's
// file that moves away goes after that item; a cycle of such items (a swap) goes through a
// hidden temporary name in their folder; override never replaces a file that an item of the
// plan has put there or that is a source of the plan still at its name (of two items onto one
// name the later fails); and an item acts only on the file found at its source when the plan
// was made. A link found at a target is an entry like any other, never written through. Where
// a folder ignores case, names equal but for case are one name.
[[nodiscard]] std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                                        RenameAction action, ConflictPolicy policy);

// An act of a plan about to happen, for the undo history's journal, which holds each act before
// it is done, so that a crash at any instant leaves a record of where each file may be.
struct ActAhead {
  enum class Kind { Move, Copy, Link };
  Kind kind = Kind::Move;
  std::size_t index = 0;    // the item's place in the plan
  std::string_view from;    // Move: the file renamed (its source, or the hidden name it waits at);
                            // Copy: the source read; Link: the text the link will hold
  std::string_view to;      // Move: where it goes (its target, or a hidden name beside it);
                            // Copy: the temporary file written; Link: the link made
  std::string_view target;  // Copy: the name the finished copy takes; Link: the name the link
                            // takes when it is made under a hidden one first (`to`)
  // Move: the file renamed, as lstat gives it; Copy: the temporary file, which keeps them when
  // it takes its name. Unset for a link.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What a caller that may have to stop a plan half-way (the command line on a signal, or with
// its output gone) hands in.
struct RunControl {
  // Asked before each item and between the pieces of a copy. Once it answers true the plan
  // stops: the item in hand still finishes, except a copy, whose partial file is removed at
  // once and which counts as not tried, as do the copies written but still waiting for the
  // flush of their group.
  std::function<bool()> stop_requested;
  // While a copy writes its temporary file, holds that file's path (nullptr otherwise), so that
  // a signal handler which ends the process can unlink it first.
  std::atomic<const char*>* partial_copy = nullptr;
  // Small copies are written under temporary names a group at a time and flushed together
  // before each takes its name. While they wait, these slots hold their paths (nullptr in the
  // others), for the same handler. Where partial_copy is given without them, each copy is
  // flushed alone.
  std::atomic<const char*>* partial_group = nullptr;
  std::size_t partial_group_size = 0;
  // Each item's result, as soon as it is done.
  std::function<void(const RenameResult&)> on_result;
  // The same with the item's place in the plan, for the undo history's journal, which learns so
  // of each file before the next one moves. A file that goes through a hidden temporary name on
  // its way is told of there first, then at its new name.
  std::function<void(std::size_t index, const RenameResult&)> on_carried_out;
  // Each act (a rename, a move aside to a hidden name, a copy into its temporary file, a link)
  // just before it is done.
  std::function<void(const ActAhead&)> before_act;
  // Files the caller collected for the batch but could give no name: override replaces none of
  // them, as it replaces no other file of the batch.
  const std::vector<std::string>* unnamed = nullptr;
};

// As above, but under `control`: the results of the items reached before the plan was stopped,
// in the plan's order (every item's, when it never was). on_result sees each as it is done, in
// the order they are carried out. While a cycle has a file under its temporary name, its
// items are all carried out before a stop is taken.
[[nodiscard]] std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                                        RenameAction action, ConflictPolicy policy,
                                                        const RunControl& control);

// The same, for a caller that takes each result through on_result and keeps none: nothing of an
// item is kept once it is told.
void run_renames(const std::vector<RenamePlanItem>& items, RenameAction action,
                 ConflictPolicy policy, const RunControl& control);

// What execute_renames would answer, found without touching anything: every decision the run
// would take (refused names, conflicts, numbered names, files of the batch kept), each against
// the folder as the items before it would have left it. Only what the system would refuse at
// the act itself (a full disk, a drive without links) is not foreseen.
[[nodiscard]] std::vector<RenameResult> predict_renames(
    const std::vector<RenamePlanItem>& items, RenameAction action, ConflictPolicy policy,
    const std::vector<std::string>* unnamed = nullptr);
// The same, each item's outcome handed to `each` in the plan's order, without a list of them.
void predict_renames(const std::vector<RenamePlanItem>& items, RenameAction action,
                     ConflictPolicy policy, const std::vector<std::string>* unnamed,
                     const std::function<void(std::size_t, const RenameOutcome&)>& each);

[[nodiscard]] std::string_view action_name(RenameAction action);

[[nodiscard]] Json to_json(RenameAction action);
[[nodiscard]] Json to_json(ConflictPolicy policy);
[[nodiscard]] Json to_json(const RenamePlanItem& item);
[[nodiscard]] Json to_json(const RenameOutcome& outcome);
[[nodiscard]] Json to_json(const RenameResult& result);
[[nodiscard]] Json to_json(const std::vector<RenameResult>& results);
// The text json::to_compact(to_json(results)) gives, written without the tree: a run's answer
// holds one record per file of the plan.
[[nodiscard]] std::string compact_json(const std::vector<RenameResult>& results);

[[nodiscard]] tl::expected<RenameAction, std::string> parse_rename_action(const Json& value);
[[nodiscard]] tl::expected<ConflictPolicy, std::string> parse_conflict_policy(const Json& value);
// `source` and `newName` required; a NUL inside either is kept so that the item itself fails.
[[nodiscard]] tl::expected<RenamePlanItem, std::string> parse_rename_plan_item(const Json& value);

}  // namespace ot::core
