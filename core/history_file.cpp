// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/sys_error.h"
#include "base/try.h"
#include "base/unique_fd.h"
#include "core/atomic_file.h"
#include "core/guarded_update.h"
#include "core/history_codec.h"
#include "core/history_journal.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// One lock for the history file in this process, around every load, change and save, so two
// commands can't lose each other's change; the folder's lock does the same between processes.
std::mutex& history_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Reads the file with `read(fd)`; nullopt when nothing is there, an error when something is
// there that can't be read as a file.
template <typename Read>
auto read_file(const fs::path& file, Read read) -> std::optional<decltype(read(0))> {
  using Result = decltype(read(0));
  // Non-blocking open, so a FIFO put in the file's place can't hang the window.
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return Result(tl::make_unexpected(base::last_sys_error()));
  }
  struct stat st {};
  std::optional<Result> result;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    result = read(fd.get());
  } else {
    result = Result(tl::make_unexpected(std::string("not a regular file")));
  }
  return result;
}

Loaded<History> load_locked(const fs::path& file) {
  auto read = read_file(file, history_codec::read);
  if (!read) return {{}, false};
  if (!*read) return {{}, true};
  return {std::move(**read), false};
}

tl::expected<void, std::string> save_locked(const fs::path& file, const History& history,
                                            bool unreadable) {
  if (unreadable) OT_TRY(keep_unreadable_aside(file));
  // Written in pieces: a history of fifty large batches is never held as one text.
  return write_file_atomically_with(
      file,
      [&history](int fd) {
        std::string piece;
        piece.reserve(history_codec::kPieceSize + 4096);
        int err = 0;
        history_codec::write(history, history_codec::Layout::Pretty, piece, [&](std::string& out) {
          err = write_all(fd, out);
          out.clear();
          return err == 0;
        });
        return err;
      },
      0666);
}

History::iterator find_batch(History& history, std::string_view batch_id) {
  return std::find_if(history.begin(), history.end(),
                      [&](const HistoryBatch& b) { return b.id == batch_id; });
}

// Every change of the file: load, `change`, save, under both locks.
template <typename Change>
auto update_history(const fs::path& file, Change&& change) {
  return guarded_update(history_mutex(), file, load_locked, std::forward<Change>(change),
                        save_locked);
}

// Whether the history holds these entries already: the batch was recorded, and its writer
// was cut short before it could remove its journal.
bool recorded_already(const History& history, const HistoryBatch& batch) {
  using Key = std::pair<std::string_view, std::string_view>;
  for (const auto& b : history) {
    if (b.action != batch.action || b.entries.size() < batch.entries.size()) continue;
    std::set<Key> there;
    for (const auto& e : b.entries) there.emplace(e.source, e.new_path);
    if (std::all_of(batch.entries.begin(), batch.entries.end(), [&](const HistoryEntry& e) {
          return there.contains(Key(e.source, e.new_path));
        })) {
      return true;
    }
  }
  return false;
}

// Adds what a left journal's run shows on disk; false when that changes nothing. A batch's
// files found where it put them become a batch among the others by its time; an undo's batch
// keeps exactly the entries whose files did not come back.
bool fold_journal(History& history, const JournalRecord& record) {
  HistoryBatch batch = settle_journal(record);
  if (record.undo) {
    const auto it = std::find_if(history.begin(), history.end(), [&](const HistoryBatch& b) {
      return b.id == batch.id && b.timestamp == batch.timestamp;
    });
    if (it != history.end()) {
      if (batch.entries.empty()) {
        history.erase(it);
      } else {
        it->entries = std::move(batch.entries);
      }
      return true;
    }
    // Not in the history any more (the undo saved it, then was cut short): only what did not
    // come back goes in again, and only when that isn't there already.
    if (batch.entries.empty() || recorded_already(history, batch)) return false;
    place_batch(history, std::move(batch));
    return true;
  }
  if (batch.entries.empty() || recorded_already(history, batch)) return false;
  take_free_id(history, batch);
  place_batch(history, std::move(batch));
  return true;
}

}  // namespace

std::string listed_history(const fs::path& file) {
  (void)fold_left_journals(file);
  // Each batch is written as soon as it is read and then dropped.
  std::string text = "[";
  std::size_t count = 0;
  const std::function<void(HistoryBatch &&)> each = [&](HistoryBatch&& batch) {
    (void)history_codec::write_batch(batch, count == 0, history_codec::Layout::Compact, text,
                                     [](std::string&) { return true; });
    ++count;
  };
  const auto read = read_file(file, [&](int fd) { return history_codec::read_each(fd, each); });
  if (!read || !*read) return "[]";
  history_codec::write_end(count, history_codec::Layout::Compact, text);
  return text;
}

tl::expected<void, std::string> fold_left_journals(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (!has_left_journal(folder)) return {};
  std::vector<LeftJournal> left;
  bool changed = false;
  const auto remove_left = [&] {
    for (const auto& j : left) ::unlink(j.path.c_str());
  };
  // A fold that adds nothing (every file moved back, or recorded already) saves nothing either.
  const auto save = [&](const fs::path& f, const History& history,
                        bool unreadable) -> tl::expected<void, std::string> {
    if (changed) OT_TRY_VOID(save_locked(f, history, unreadable));
    // Removed under the folder's lock, and only once the history holds them.
    remove_left();
    return {};
  };
  return guarded_update(
      history_mutex(), file, load_locked,
      [&](History& history) -> tl::expected<void, std::string> {
        left = take_left_journals(folder);
        for (auto& j : left) changed = fold_journal(history, j.record) || changed;
        return {};
      },
      save);
}

RecordedRun run_recorded_batch(
    const fs::path& file, const std::vector<RenamePlanItem>& items, RenameAction action,
    ConflictPolicy policy, const std::function<void(std::size_t, const RenameResult&)>& carried_out,
    const std::function<void(const ActAhead&)>& ahead) {
  std::optional<BatchJournal> journal;
  if (!items.empty()) {
    if (auto started = BatchJournal::start(file, action, items))
      journal.emplace(std::move(*started));
  }
  RunControl control;
  control.on_carried_out = [&](std::size_t index, const RenameResult& r) {
    if (carried_out) carried_out(index, r);
    if (journal) journal->note(index, r);
  };
  if (journal || ahead) {
    control.before_act = [&](const ActAhead& act) {
      if (journal) journal->ahead(act);
      if (ahead) ahead(act);
    };
  }
  RecordedRun run;
  run.results = execute_renames(items, action, policy, control);
  run.recorded = record_batch(file, run.results, action, journal ? &*journal : nullptr);
  return run;
}

History load_history_file(const fs::path& file) {
  (void)fold_left_journals(file);
  std::lock_guard lock(history_mutex());
  return load_locked(file).record;
}

tl::expected<void, std::string> save_history_file(const fs::path& file, const History& history) {
  return update_history(file, [&](History& loaded) -> tl::expected<void, std::string> {
    loaded = history;
    return {};
  });
}

tl::expected<void, std::string> record_batch(const fs::path& file,
                                             const std::vector<RenameResult>& results,
                                             RenameAction action, BatchJournal* journal) {
  if (!any_renamed(results)) {
    if (journal) journal->remove();
    return {};
  }
  if (journal) journal->give_back_room();
  (void)fold_left_journals(file);
  HistoryBatch batch = batch_from_results(results, action);
  return guarded_update(
      history_mutex(), file, load_locked,
      [&](History& history) -> tl::expected<void, std::string> {
        push_batch(history, std::move(batch));
        return {};
      },
      [&](const fs::path& f, const History& history,
          bool unreadable) -> tl::expected<void, std::string> {
        OT_TRY_VOID(save_locked(f, history, unreadable));
        if (journal) journal->remove();
        return {};
      });
}

tl::expected<HistoryBatch, std::string> take_batch(const fs::path& file,
                                                   std::string_view batch_id) {
  (void)fold_left_journals(file);
  return update_history(file, [&](History& history) -> tl::expected<HistoryBatch, std::string> {
    const auto it = find_batch(history, batch_id);
    if (it == history.end()) return tl::make_unexpected(std::string(kBatchNotInHistory));
    HistoryBatch batch = std::move(*it);
    history.erase(it);
    return batch;
  });
}

namespace {

// The entries of `batch` whose results are not "reverted", in their order, each where its file
// is now.
HistoryBatch not_reverted(HistoryBatch batch, const std::vector<RevertResult>& results) {
  std::vector<HistoryEntry> left;
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const RevertOutcome& outcome = results[i].outcome;
    if (outcome.status == RevertOutcome::Status::Reverted) continue;
    if (outcome.status == RevertOutcome::Status::Failed && !outcome.path.empty())
      batch.entries[i].new_path = outcome.path.native();
    left.push_back(std::move(batch.entries[i]));
  }
  batch.entries = std::move(left);
  return batch;
}

}  // namespace

tl::expected<std::vector<RevertResult>, std::string> undo_batch(
    const fs::path& file, std::string_view batch_id, std::string* not_saved,
    const std::function<void()>& each_line) {
  (void)fold_left_journals(file);
  // The batch stays in the history while its files come back; the undo's journal, durable
  // before the first of them moves, says which did, for a fold after a crash.
  std::optional<HistoryBatch> batch;
  std::optional<BatchJournal> journal;
  OT_TRY_VOID(guarded_update(
      history_mutex(), file, load_locked,
      [&](History& history) -> tl::expected<void, std::string> {
        const auto it = find_batch(history, batch_id);
        if (it == history.end()) return tl::make_unexpected(std::string(kBatchNotInHistory));
        auto started = BatchJournal::start_undo(file, *it);
        // A copy or link batch only deletes what it made, which is what frees a full disk
        // where no journal can be written: it goes on without one (a crash then leaves entries
        // whose copies are gone, which a later undo finds gone and touches nothing for). A move
        // batch's files could be stranded: nothing moves.
        if (!started && it->action == RenameAction::Move)
          return tl::make_unexpected(std::move(started).error());
        if (started) journal.emplace(std::move(*started));
        batch = *it;
        return {};
      },
      [](const fs::path&, const History&, bool) -> tl::expected<void, std::string> { return {}; }));
  RevertControl control;
  if (journal) {
    control.before_act = [&](std::size_t index, const std::string& from, const std::string& to) {
      journal->ahead_revert(index, batch->entries[index], from, to);
      if (each_line) each_line();
    };
    control.reverted = [&](std::size_t index) {
      journal->note_reverted(index, batch->entries[index]);
      if (each_line) each_line();
    };
  }
  std::vector<RevertResult> results = revert_batch(*batch, &control);
  HistoryBatch left = not_reverted(*batch, results);
  if (journal) journal->give_back_room();
  auto saved = update_history(file, [&](History& history) -> tl::expected<void, std::string> {
    const auto it = std::find_if(history.begin(), history.end(), [&](const HistoryBatch& b) {
      return b.id == left.id && b.timestamp == left.timestamp;
    });
    if (it == history.end()) {
      place_batch(history, std::move(left));
    } else if (left.entries.empty()) {
      history.erase(it);
    } else {
      *it = std::move(left);
    }
    return {};
  });
  // A history that can't be saved keeps the batch as it was; the journal stays, so the next
  // look at the history takes in what came back.
  if (saved) {
    if (journal) journal->remove();
  } else if (not_saved != nullptr) {
    *not_saved = std::move(saved).error();
  }
  return results;
}

}  // namespace ot::core
