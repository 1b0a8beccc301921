// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal of a window batch while it runs: a file beside history.json, written before the
// batch's first file moves, to which each file carried out is added as it is, so that a batch
// cut short (a crash, a kill, a power cut) can still be undone. A batch that ends is recorded in
// history.json as always and its journal removed; a journal found later is folded into the
// history (core/history_file.h) as a batch of the entries it holds that the disk still shows.
//
// The file: "history-<batch id>.journal", one line of JSON per record. The first line is the
// batch's head: {"id", "timestamp", "action", "plan": [{"source", "newName"}, ...]}; each later
// line one item carried out: {"index": its place in the plan, then the members of a history
// entry}. An item may come twice (a file moved aside on its way to its name); the later line
// holds. What follows the last line feed (a line cut short, or the zeros of room the file had
// taken for lines to come) is not read.
// The writer holds an advisory lock on the file while the batch runs, so nobody folds a live
// journal.

#include <chrono>
#include <cstddef>
#include <filesystem>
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
// A crash forgets at most this many files carried out, or those of the last this long.
inline constexpr std::size_t kJournalSyncEntries = 1000;
inline constexpr std::chrono::milliseconds kJournalSyncInterval{1000};

class BatchJournal {
 public:
  // Writes the head of a batch about to run beside `history_file`, under the folder's lock,
  // and makes it durable before answering. Errors: the folder lock's, or
  // "couldn't write <journal>: <system error text>".
  [[nodiscard]] static tl::expected<BatchJournal, std::string> start(
      const std::filesystem::path& history_file, RenameAction action,
      const std::vector<RenamePlanItem>& plan);

  BatchJournal(BatchJournal&&) noexcept;
  BatchJournal& operator=(BatchJournal&&) = delete;
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;
  // A journal not removed stays for the next fold, made durable first.
  ~BatchJournal();

  // Adds item `index` of the plan, if it was renamed: written at once, and made durable by a
  // thread of the journal's own, so that the moves don't wait on the disk: never more than
  // kJournalSyncEntries items, nor those of more than about kJournalSyncInterval, are written
  // but not yet durable. A journal that can't be written any more is left as it is; the batch
  // goes on.
  void note(std::size_t index, const RenameResult& result);
  // For the end of a batch, before its history is written: the room taken ahead for lines goes
  // back to the disk (which may be the one the history needs), and nothing more is noted.
  void give_back_room();
  // For the end of a batch whose history was saved (or that renamed nothing).
  void remove();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& id() const { return id_; }

 private:
  class Syncer;
  struct Mapping;
  BatchJournal(std::filesystem::path path, std::string id, base::UniqueFd fd, std::size_t head);

  std::filesystem::path path_;
  std::string id_;
  base::UniqueFd fd_;  // holds the journal's lock while it is open
  std::unique_ptr<Mapping> mapping_;
  std::string line_;
  std::size_t written_ = 0;
  bool broken_ = false;
  std::unique_ptr<Syncer> syncer_;
};

// Reads a journal's text as the batch it records: its entries in the plan's order, one per item
// (its last line). An error when the text doesn't read as a journal, a torn last line aside.
[[nodiscard]] tl::expected<HistoryBatch, std::string> parse_journal(std::string_view text);

// Whether a file of this name in the configuration folder is a journal.
[[nodiscard]] bool is_journal_name(std::string_view name);
// Whether `folder` holds a journal that no running batch holds: the quick look, without the
// folder's lock, before the history is read or changed.
[[nodiscard]] bool has_left_journal(const std::filesystem::path& folder);

// A journal left by a batch that didn't end: read, and locked until it is dropped.
struct LeftJournal {
  std::filesystem::path path;
  base::UniqueFd fd;
  HistoryBatch batch;
};
// The journals in `folder` that no running batch holds, read. One that doesn't read as a
// journal is kept aside like an unreadable history ("<name>.unreadable-<unix ms>"), never
// deleted. Called under the folder's lock.
[[nodiscard]] std::vector<LeftJournal> take_left_journals(const std::filesystem::path& folder);

}  // namespace ot::core
