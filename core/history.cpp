#include "core/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/file_system.h"
#include "core/folder_lock.h"
#include "core/history_codec.h"
#include "core/paths.h"
#include "core/sys_error.h"
#include "core/try.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// One lock for the history file in this process, around every load, change and save, so two
// commands can't lose each other's change; the folder's lock does the same between processes.
std::mutex& history_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

RevertOutcome revert_move(const HistoryEntry& entry) {
  const fs::path from(entry.new_path);
  const fs::path to(entry.source);
  if (!fs_ops::exists_following(from)) {
    return RevertOutcome::failed("the renamed file is no longer at its recorded location");
  }
  const bool taken = fs_ops::exists_following(to);
  if (taken) {
    // Only the file itself may stand there (say, through a link back to it). A link at the
    // recorded place that leads to a real file at the source must not replace that file.
    if (!fs_ops::same_canonical(from, to) || (is_link(from) && !is_link(to))) {
      return RevertOutcome::skipped_conflict(to);
    }
  }
  if (const int err = fs_ops::make_dirs(to.parent_path()); err != 0) {
    return RevertOutcome::failed("couldn't recreate the original folder: " + sys_error_text(err));
  }
  if (taken) {
    if (::rename(from.c_str(), to.c_str()) != 0) return RevertOutcome::failed(last_sys_error());
    return RevertOutcome::reverted(to);
  }
  // The source was free at the check; whatever turns up there before the rename is not ours
  // to replace, except a dangling link.
  int err = fs_ops::rename_no_replace(from, to);
  if (err == EEXIST) {
    if (!fs_ops::is_dangling_link(to)) return RevertOutcome::skipped_conflict(to);
    err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (err != 0) return RevertOutcome::failed(sys_error_text(err));
  return RevertOutcome::reverted(to);
}

RevertOutcome revert_made(const HistoryEntry& entry, RenameAction action) {
  struct stat made {};
  if (::lstat(entry.new_path.c_str(), &made) != 0) {
    return RevertOutcome::failed("the copy/symlink is no longer at its recorded location");
  }
  // Undo deletes only what the batch made: a link for a link batch; a regular file for a copy
  // batch, and only while the original is still there (else the copy is all that's left).
  if (action == RenameAction::Symlink) {
    if (!S_ISLNK(made.st_mode)) {
      return RevertOutcome::failed(
          "something other than the symlink is at its recorded location now, so it was left alone");
    }
  } else {
    if (!S_ISREG(made.st_mode)) {
      return RevertOutcome::failed(
          "something other than the copy is at its recorded location now, so it was left alone");
    }
    struct stat original {};
    const bool original_there =
        ::stat(entry.source.c_str(), &original) == 0 && S_ISREG(original.st_mode);
    const bool leads_to_copy = original_there && original.st_dev == made.st_dev &&
                               original.st_ino == made.st_ino && is_link(entry.source);
    if (!original_there || leads_to_copy) {
      return RevertOutcome::failed(
          "the original file is no longer at its recorded location, so the copy was kept");
    }
  }
  if (::unlink(entry.new_path.c_str()) != 0) return RevertOutcome::failed(last_sys_error());
  return RevertOutcome::reverted(entry.source);
}

struct Loaded {
  History history;
  bool unreadable = false;  // something is there that doesn't read as a history
};

Loaded load_locked(const fs::path& file) {
  // Non-blocking open, so a FIFO put in the file's place can't hang the window.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {{}, errno != ENOENT};
  struct stat st {};
  std::optional<tl::expected<History, std::string>> read;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) read = history_codec::read(fd);
  ::close(fd);
  if (!read || !*read) return {{}, true};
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

}  // namespace

void push_batch(History& history, HistoryBatch batch) {
  if (batch.entries.empty()) return;
  // Undo finds a batch by its id: a batch stamped in the same millisecond as one already kept
  // takes the next free millisecond instead.
  const auto taken = [&](const std::string& id) {
    return std::any_of(history.begin(), history.end(),
                       [&](const HistoryBatch& b) { return b.id == id; });
  };
  while (taken(batch.id)) {
    ++batch.timestamp;
    batch.id = fmt::format("batch-{}", batch.timestamp);
  }
  history.insert(history.begin(), std::move(batch));
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

RevertOutcome revert_one(const HistoryEntry& entry, RenameAction action) {
  if (has_nul(entry.source) || has_nul(entry.new_path))
    return RevertOutcome::failed(std::string(kNulInPathText));
  return action == RenameAction::Move ? revert_move(entry) : revert_made(entry, action);
}

std::vector<RevertResult> revert_batch(const HistoryBatch& batch) {
  std::vector<RevertResult> results;
  results.reserve(batch.entries.size());
  for (const auto& entry : batch.entries)
    results.push_back({entry.new_path, revert_one(entry, batch.action)});
  return results;
}

bool any_renamed(const std::vector<RenameResult>& results) {
  return std::any_of(results.begin(), results.end(), [](const RenameResult& r) {
    return r.outcome.status == RenameOutcome::Status::Renamed;
  });
}

HistoryBatch batch_from_results(const std::vector<RenameResult>& results, RenameAction action) {
  HistoryBatch batch;
  batch.timestamp = fs_ops::unix_time_ms();
  batch.id = fmt::format("batch-{}", batch.timestamp);
  batch.action = action;
  for (const auto& r : results) {
    if (r.outcome.status == RenameOutcome::Status::Renamed)
      batch.entries.push_back({r.source, r.outcome.path, r.outcome.made});
  }
  return batch;
}

Json to_json(const HistoryEntry& entry) {
  Json j = Json::object();
  j["source"] = lossy_utf8(entry.source);
  j["newPath"] = lossy_utf8(entry.new_path);
  if (const auto& made = entry.made) {
    j["device"] = made->device;
    j["inode"] = made->inode;
    if (made->size) j["size"] = *made->size;
    if (made->mtime_ns) j["mtimeNs"] = *made->mtime_ns;
    if (made->link_target) j["linkTarget"] = lossy_utf8(*made->link_target);
  }
  return j;
}

Json to_json(const HistoryBatch& batch) {
  Json j = Json::object();
  j["id"] = lossy_utf8(batch.id);
  j["timestamp"] = batch.timestamp;
  j["action"] = to_json(batch.action);
  Json entries = Json::array();
  for (const auto& e : batch.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  return j;
}

Json to_json(const History& history) {
  Json j = Json::array();
  for (const auto& b : history) j.push_back(to_json(b));
  return j;
}

Json to_json(const RevertOutcome& outcome) {
  Json j = Json::object();
  switch (outcome.status) {
    case RevertOutcome::Status::Reverted:
      j["status"] = "reverted";
      j["restoredPath"] = path_text(outcome.path);
      break;
    case RevertOutcome::Status::SkippedConflict:
      j["status"] = "skippedConflict";
      j["existingPath"] = path_text(outcome.path);
      break;
    case RevertOutcome::Status::Failed:
      j["status"] = "failed";
      j["error"] = lossy_utf8(outcome.error);
      break;
  }
  return j;
}

Json to_json(const RevertResult& result) {
  Json j = Json::object();
  j["source"] = path_text(result.source);
  j["outcome"] = to_json(result.outcome);
  return j;
}

Json to_json(const std::vector<RevertResult>& results) {
  Json j = Json::array();
  for (const auto& r : results) j.push_back(to_json(r));
  return j;
}

tl::expected<History, std::string> parse_history(std::string_view text) {
  return history_codec::parse(text);
}

std::string history_text(const History& history) {
  std::string text;
  (void)history_codec::write(history, history_codec::Layout::Pretty, text,
                             [](std::string&) { return true; });
  return text;
}

std::string compact_json(const History& history) {
  std::string text;
  (void)history_codec::write(history, history_codec::Layout::Compact, text,
                             [](std::string&) { return true; });
  return text;
}

History load_history_file(const fs::path& file) {
  std::lock_guard lock(history_mutex());
  return load_locked(file).history;
}

tl::expected<void, std::string> save_history_file(const fs::path& file, const History& history) {
  std::lock_guard lock(history_mutex());
  const auto folder_lock = OT_TRY(lock_folder(file.parent_path()));
  return save_locked(file, history, load_locked(file).unreadable);
}

tl::expected<void, std::string> record_batch(const fs::path& file,
                                             const std::vector<RenameResult>& results,
                                             RenameAction action) {
  if (!any_renamed(results)) return {};
  HistoryBatch batch = batch_from_results(results, action);
  std::lock_guard lock(history_mutex());
  const auto folder_lock = OT_TRY(lock_folder(file.parent_path()));
  Loaded loaded = load_locked(file);
  push_batch(loaded.history, std::move(batch));
  return save_locked(file, loaded.history, loaded.unreadable);
}

tl::expected<HistoryBatch, std::string> take_batch(const fs::path& file,
                                                   std::string_view batch_id) {
  std::lock_guard lock(history_mutex());
  const auto folder_lock = OT_TRY(lock_folder(file.parent_path()));
  Loaded loaded = load_locked(file);
  auto& history = loaded.history;
  const auto it = std::find_if(history.begin(), history.end(),
                               [&](const HistoryBatch& b) { return b.id == batch_id; });
  if (it == history.end()) return tl::make_unexpected(std::string(kBatchNotInHistory));
  HistoryBatch batch = std::move(*it);
  history.erase(it);
  OT_TRY_VOID(save_locked(file, history, loaded.unreadable));
  return batch;
}

}  // namespace ot::core
