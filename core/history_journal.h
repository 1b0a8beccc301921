// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal of a window batch, or of an undo, while it runs: a file beside history.json,
// written before the first file moves, to which each act is added before it is done, so that a
// run cut short at any instant (a crash, a kill, a power cut) leaves a record of every place a
// file of it may be. A run that ends writes history.json as always and removes its journal; a
// journal found later is folded into the history (core/history_file.h): the places its lines
// name are looked at, and the history records exactly where each file is found.
//
// The file: "history-<batch id>.journal" for a batch, "history-undo-<unix ms>.journal" for an
// undo; one line of JSON per record. A batch's first line is its head: {"id", "timestamp",
// "action", "plan": [{"source", "newName"}, ...]}. An undo's head is {"id", "timestamp",
// "action", "undo": true}, followed by a line holding the batch's entries as history.json holds
// them. Each later line is about one item of the plan (or entry of the batch undone): {"index",
// "act", "source", "newPath", ...}, where "act" is
//   "move"     a rename of the file at "source" to "newPath" (its target, or a hidden name beside
//              it), about to be done; "device" and "inode" are the file's;
//   "copy"     a copy of "source" about to be written into the temporary file "temp", which takes
//              the name "newPath" once complete; "device" and "inode" are the temporary file's;
//   "link"     a link holding "linkTarget" about to be made at "newPath" (or first at "temp"
//              beside it, to be renamed over it);
//   "revert"   an undo's rename of "source" to "newPath", or its delete of "source";
//   "reverted" an undo's entry whose file is back (or whose copy or link is gone);
// and a line without "act" is what an act left at "newPath" (the members of a history entry,
// as journals always had them). What follows the last line feed (a line cut short, or the
// zeros of room the file had taken for lines to come) is not read.
// The writer holds an advisory lock on the file while it runs, so nobody folds a live journal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/unique_fd.h"
#include "core/history.h"
#include "core/rename.h"

namespace ot::core {

inline constexpr std::string_view kJournalPrefix = "history-";
inline constexpr std::string_view kJournalSuffix = ".journal";
// A power cut forgets at most this many acts, or those of the last this long.
inline constexpr std::size_t kJournalSyncEntries = 1000;
inline constexpr std::chrono::milliseconds kJournalSyncInterval{1000};

class BatchJournal {
 public:
  // Writes the head of a batch about to run beside `history_file`, under the folder's lock.
  // Errors: the folder lock's, or "couldn't write <journal>: <system error text>".
  [[nodiscard]] static tl::expected<BatchJournal, std::string> start(
      const std::filesystem::path& history_file, RenameAction action,
      const std::vector<RenamePlanItem>& plan);
  // Writes the head of an undo of `batch` and makes it durable before answering. Called under
  // the folder's lock. Error: "couldn't write <journal>: <system error text>".
  [[nodiscard]] static tl::expected<BatchJournal, std::string> start_undo(
      const std::filesystem::path& history_file, const HistoryBatch& batch);

  BatchJournal(BatchJournal&&) noexcept;
  BatchJournal& operator=(BatchJournal&&) = delete;
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;
  // A journal not removed stays for the next fold, made durable first.
  ~BatchJournal();

  // An act of the batch, before it is done: written at once, and made durable by a thread of
  // the journal's own, so that the acts don't wait on the disk: never more than
  // kJournalSyncEntries lines, nor those of more than about kJournalSyncInterval, are written
  // but not yet durable. A journal that can't be written any more is left as it is; the batch
  // goes on.
  void ahead(const ActAhead& act);
  // Item `index` of the plan, once carried out: what a copy or a link left at its new path (a
  // move's line ahead says all there is).
  void note(std::size_t index, const RenameResult& result);
  // An undo's act on entry `index`, before it is done: the rename of `from` to `to` (a delete of
  // `from` for a copy or link batch).
  void ahead_revert(std::size_t index, const HistoryEntry& entry, const std::string& from,
                    const std::string& to);
  // An undo's entry whose file is back.
  void note_reverted(std::size_t index, const HistoryEntry& entry);
  // For the end of a run, before its history is written: the room taken ahead for lines goes
  // back to the disk (which may be the one the history needs), and nothing more is noted.
  void give_back_room();
  // For the end of a run whose history was saved (or that changed nothing).
  void remove();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& id() const { return id_; }

 private:
  class Syncer;
  struct Mapping;
  BatchJournal(std::filesystem::path path, std::string id, base::UniqueFd fd, std::size_t head,
               std::size_t room);
  void add(const std::string& line);

  std::filesystem::path path_;
  std::string id_;
  RenameAction action_ = RenameAction::Move;
  base::UniqueFd fd_;  // holds the journal's lock while it is open
  std::unique_ptr<Mapping> mapping_;
  std::string line_;
  std::size_t written_ = 0;
  bool broken_ = false;
  std::unique_ptr<Syncer> syncer_;
};

// One line of a journal after its head.
struct JournalLine {
  enum class Act { Done, Move, Copy, Link, Revert, Reverted };
  Act act = Act::Done;
  std::string source;
  std::string new_path;
  std::string temp;  // Copy: the temporary file; Link: the hidden name it is made under first
  // Move, Copy, Revert: the file's device and inode; Done: what the act left; Link: its text.
  std::optional<MadeIdentity> made;
  bool operator==(const JournalLine&) const = default;
};

// A journal's text as read: its head and, per item of the plan (or entry of the batch undone),
// the lines about it that the head allows, in the order they were written.
struct JournalRecord {
  HistoryBatch batch;  // id, timestamp, action; an undo's: the entries of the batch undone
  bool undo = false;
  std::vector<RenamePlanItem> plan;  // a batch's
  std::map<std::size_t, std::vector<JournalLine>> items;
  std::size_t lines = 0;    // lines after the head
  std::size_t refused = 0;  // of them, those the head doesn't allow
  bool operator==(const JournalRecord&) const = default;
};

// Reads a journal's text. An error when the text doesn't read as a journal (a torn last line
// aside), or when it has lines and none that its head allows: a line is allowed only for an item
// inside the plan, naming the item's source, its target (or a numbered name beside it) or a
// hidden name beside them, and carrying the file's identity.
[[nodiscard]] tl::expected<JournalRecord, std::string> parse_journal(std::string_view text);

// What the disk shows of a journal's run, settled: files found under a hidden name are given a
// visible one, a partial copy's temporary file is removed. A batch's journal gives the batch of
// the files found moved, copied or linked (its entries in the plan's order); an undo's gives the
// batch undone with the entries whose files did not come back, each where its file is.
[[nodiscard]] HistoryBatch settle_journal(const JournalRecord& record);

// Whether a file of this name in the configuration folder is a journal.
[[nodiscard]] bool is_journal_name(std::string_view name);
// Whether `folder` holds a journal that no running batch holds: the quick look, without the
// folder's lock, before the history is read or changed.
[[nodiscard]] bool has_left_journal(const std::filesystem::path& folder);

// A journal left by a run that didn't end: read, and locked until it is dropped.
struct LeftJournal {
  std::filesystem::path path;
  base::UniqueFd fd;
  JournalRecord record;
};
// The journals in `folder` that no running batch holds, read. One that doesn't read as a
// journal (or is larger than any journal can be) is kept aside like an unreadable history
// ("<name>.unreadable-<unix ms>"), never deleted. Called under the folder's lock.
[[nodiscard]] std::vector<LeftJournal> take_left_journals(const std::filesystem::path& folder);

}  // namespace ot::core
