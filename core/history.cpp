// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/try.h"
#include "base/unique_fd.h"
#include "core/atomic_file.h"
#include "core/file_system.h"
#include "core/folder_lock.h"
#include "core/history_codec.h"
#include "core/paths.h"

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

constexpr std::string_view kMovedGone = "the renamed file is no longer at its recorded location";
constexpr std::string_view kMadeGone = "the copy/symlink is no longer at its recorded location";

// Where an entry's new path is: its folder, held open, and its name in it. Checking and acting
// through the held folder means a folder swapped for another (or for a link) between the check
// and the act can't redirect the act.
class Place {
 public:
  explicit Place(const std::string& path) {
    const fs::path p(path);
    name_ = p.filename().native();
    if (name_.empty() || name_ == "." || name_ == "..") return;
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    dir_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // lstat of the entry; false when nothing is there (or the folder can't be reached).
  [[nodiscard]] bool stat(struct stat& st) const {
    return dir_ && ::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  [[nodiscard]] std::optional<std::string> link_text(const struct stat& st) const {
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlinkat(dir_.get(), name_.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
  }
  [[nodiscard]] int unlink() const {
    return ::unlinkat(dir_.get(), name_.c_str(), 0) == 0 ? 0 : errno;
  }
  [[nodiscard]] int rename_to(const fs::path& to) const {
    return ::renameat(dir_.get(), name_.c_str(), AT_FDCWD, to.c_str()) == 0 ? 0 : errno;
  }
  [[nodiscard]] int rename_no_replace(const fs::path& to) const {
    if (::renameat2(dir_.get(), name_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return rename_to(to);
  }

 private:
  base::UniqueFd dir_;
  std::string name_;
};

bool same_object(const struct stat& st, const MadeIdentity& made) {
  return static_cast<std::uint64_t>(st.st_dev) == made.device &&
         static_cast<std::uint64_t>(st.st_ino) == made.inode;
}

// Why the entry's path no longer holds what the batch left there; nullopt while it does. A
// recorded identity that lacks what its action needs (a hand-edited file) proves nothing.
std::optional<std::string_view> identity_problem(const Place& place, const struct stat& st,
                                                 const MadeIdentity& made, RenameAction action) {
  switch (action) {
    case RenameAction::Move:
      if (same_object(st, made)) return std::nullopt;
      return "something other than the renamed file is at its recorded location now, so it was "
             "left alone";
    case RenameAction::Copy:
      if (!S_ISREG(st.st_mode) || !same_object(st, made)) {
        return "something other than the copy is at its recorded location now, so it was left "
               "alone";
      }
      if (made.size && made.mtime_ns && static_cast<std::uint64_t>(st.st_size) == *made.size &&
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec ==
              *made.mtime_ns) {
        return std::nullopt;
      }
      return "the copy was changed since the rename, so it was kept";
    case RenameAction::Symlink:
      if (S_ISLNK(st.st_mode) && same_object(st, made) && made.link_target) {
        const auto text = place.link_text(st);
        if (text && lossy_utf8(*text) == *made.link_target) return std::nullopt;
      }
      return "something other than the symlink is at its recorded location now, so it was left "
             "alone";
  }
  return "unknown rename action";
}

RevertOutcome revert_move(const HistoryEntry& entry) {
  const fs::path from(entry.new_path);
  const fs::path to(entry.source);
  const Place place(entry.new_path);
  if (entry.made) {
    struct stat st {};
    if (!place.stat(st)) return RevertOutcome::failed(std::string(kMovedGone));
    if (auto problem = identity_problem(place, st, *entry.made, RenameAction::Move))
      return RevertOutcome::failed(std::string(*problem));
  } else if (!fs_ops::exists_following(from)) {
    return RevertOutcome::failed(std::string(kMovedGone));
  }
  const bool taken = fs_ops::exists_following(to);
  if (taken) {
    // Only the file itself may stand there (say, through a link back to it). A link at the
    // recorded place that leads to a real file at the source must not replace that file.
    if (!fs_ops::same_entry(from, to) || (is_link(from) && !is_link(to))) {
      return RevertOutcome::skipped_conflict(to);
    }
  }
  if (const int err = fs_ops::make_dirs(to.parent_path()); err != 0) {
    return RevertOutcome::failed("couldn't recreate the original folder: " + base::sys_error_text(err));
  }
  if (taken) {
    if (const int err = place.rename_to(to); err != 0)
      return RevertOutcome::failed(base::sys_error_text(err));
    return RevertOutcome::reverted(to);
  }
  // The source was free at the check; whatever turns up there before the rename is not ours
  // to replace, except a dangling link.
  int err = place.rename_no_replace(to);
  if (err == EEXIST) {
    if (!fs_ops::is_dangling_link(to)) return RevertOutcome::skipped_conflict(to);
    err = place.rename_to(to);
  }
  if (err != 0) return RevertOutcome::failed(base::sys_error_text(err));
  return RevertOutcome::reverted(to);
}

RevertOutcome revert_made(const HistoryEntry& entry, RenameAction action) {
  const Place place(entry.new_path);
  struct stat made {};
  if (!place.stat(made)) return RevertOutcome::failed(std::string(kMadeGone));
  if (action == RenameAction::Copy && entry.made && S_ISLNK(made.st_mode)) {
    // A copy made through a link that led nowhere lies where the link leads; the link was there
    // before the batch and stays. The copy is what its recorded identity says is there.
    if (auto copy = fs_ops::canonical_path(entry.new_path);
        copy && copy->native() != entry.new_path)
      return revert_made({entry.source, copy->native(), entry.made}, action);
  }
  // Undo deletes only what the batch made: a link for a link batch; a regular file for a copy
  // batch, and only while the original is still there (else the copy is all that's left).
  if (entry.made) {
    if (auto problem = identity_problem(place, made, *entry.made, action))
      return RevertOutcome::failed(std::string(*problem));
  } else if (action == RenameAction::Symlink) {
    if (!S_ISLNK(made.st_mode)) {
      return RevertOutcome::failed(
          "something other than the symlink is at its recorded location now, so it was left alone");
    }
  } else if (!S_ISREG(made.st_mode)) {
    return RevertOutcome::failed(
        "something other than the copy is at its recorded location now, so it was left alone");
  }
  if (action == RenameAction::Copy) {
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
  if (const int err = place.unlink(); err != 0) return RevertOutcome::failed(base::sys_error_text(err));
  return RevertOutcome::reverted(entry.source);
}

struct Loaded {
  History history;
  bool unreadable = false;  // something is there that doesn't read as a history
};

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

Loaded load_locked(const fs::path& file) {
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

// What tells one history file from another, or from itself rewritten: an atomic save makes a
// new inode, and an edit in place changes the size or the times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

bool read_at(int fd, std::string& text, std::size_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct ScannedBatch {
  HistoryBatchHead head;
  history_codec::EntriesSpan entries;
};

// The last scan of a history file; a file that doesn't read as a history scans as no batches.
struct Scan {
  fs::path file;
  FileStamp stamp;
  std::vector<ScannedBatch> batches;
};

// Around the kept scan; held while a scan is taken, so requests that meet a changed file wait
// for one scan rather than each taking its own.
std::mutex& scan_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Scan>& kept_scan() {
  static std::optional<Scan> scan;
  return scan;
}

// Drops the kept scan if it is still the one of `stamp`.
void forget_scan(const FileStamp& stamp) {
  std::lock_guard lock(scan_mutex());
  auto& kept = kept_scan();
  if (kept && kept->stamp == stamp) kept.reset();
}

// The scan of what `fd` (open on `file`) holds: the kept one while it is of the same file,
// else a new one, kept once the file stayed the same while it was read. Null: not a regular
// file, or one that kept changing under the reading.
const Scan* scanned_locked(const fs::path& file, int fd) {
  auto& kept = kept_scan();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto stamp = stamp_of(fd);
    if (!stamp) return nullptr;
    if (kept && kept->file == file && kept->stamp == *stamp) return &*kept;
    kept.reset();
    if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    Scan scan{file, *stamp, {}};
    const auto read = history_codec::scan(
        fd, [&](HistoryBatch&& batch, const history_codec::EntriesSpan& span) {
          scan.batches.push_back(
              {{std::move(batch.id), batch.timestamp, batch.action, span.count}, span});
        });
    if (!read) scan.batches.clear();
    if (stamp_of(fd) == *stamp) {
      kept = std::move(scan);
      return &*kept;
    }
  }
  return nullptr;
}

const Scan* scanned_locked(const fs::path& file) {
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return nullptr;
  return scanned_locked(file, fd.get());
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

Json to_json(const HistoryBatchHead& head) {
  Json j = Json::object();
  j["id"] = lossy_utf8(head.id);
  j["timestamp"] = head.timestamp;
  j["action"] = to_json(head.action);
  j["entryCount"] = head.entry_count;
  return j;
}

Json to_json(const std::vector<HistoryBatchHead>& heads) {
  Json j = Json::array();
  for (const auto& h : heads) j.push_back(to_json(h));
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

std::string listed_history(const fs::path& file) {
  // Each batch is written as soon as it is read and then dropped.
  std::string text = "[";
  std::size_t count = 0;
  const std::function<void(HistoryBatch&&)> each = [&](HistoryBatch&& batch) {
    (void)history_codec::write_batch(batch, count == 0, history_codec::Layout::Compact, text,
                                     [](std::string&) { return true; });
    ++count;
  };
  const auto read = read_file(file, [&](int fd) { return history_codec::read_each(fd, each); });
  if (!read || !*read) return "[]";
  history_codec::write_end(count, history_codec::Layout::Compact, text);
  return text;
}

std::string compact_json(const std::vector<HistoryEntry>& entries) {
  std::string text = "[";
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (e > 0) text += ',';
    text += '{';
    history_codec::detail::append_entry(text, entries[e], history_codec::Layout::Compact);
    text += '}';
  }
  text += ']';
  return text;
}

std::vector<HistoryBatchHead> history_heads(const fs::path& file) {
  std::lock_guard lock(scan_mutex());
  const auto scanned = scanned_locked(file);
  std::vector<HistoryBatchHead> heads;
  if (!scanned) return heads;
  heads.reserve(scanned->batches.size());
  for (const auto& b : scanned->batches) heads.push_back(b.head);
  return heads;
}

tl::expected<std::vector<HistoryEntry>, std::string> history_entries(const fs::path& file,
                                                                     std::size_t index,
                                                                     std::string_view batch_id) {
  // A file rewritten in place while its piece was read is read again, from a fresh scan.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) break;  // gone: no batch is there now
    std::optional<std::pair<FileStamp, history_codec::EntriesSpan>> found;
    {
      // Only finding the batch holds the scan; its piece is read beside other pieces.
      std::lock_guard lock(scan_mutex());
      const Scan* scanned = scanned_locked(file, fd.get());
      if (scanned && index < scanned->batches.size() &&
          scanned->batches[index].head.id == batch_id) {
        found.emplace(scanned->stamp, scanned->batches[index].entries);
      }
    }
    if (!found) break;
    const auto& [stamp, span] = *found;
    std::string text(span.size, '\0');
    const bool read = read_at(fd.get(), text, span.offset);
    if (read && stamp_of(fd.get()) == stamp) {
      auto entries = history_codec::parse_entries(text);
      if (entries && entries->size() == span.count) return entries;
    }
    forget_scan(stamp);
  }
  return tl::make_unexpected(std::string(kBatchNotInHistory));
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
  const auto it = find_batch(history, batch_id);
  if (it == history.end()) return tl::make_unexpected(std::string(kBatchNotInHistory));
  HistoryBatch batch = std::move(*it);
  history.erase(it);
  OT_TRY_VOID(save_locked(file, history, loaded.unreadable));
  return batch;
}

tl::expected<std::vector<RevertResult>, std::string> undo_batch(const fs::path& file,
                                                                std::string_view batch_id) {
  std::unique_lock lock(history_mutex());
  std::optional<FolderLock> folder_lock = OT_TRY(lock_folder(file.parent_path()));
  Loaded loaded = load_locked(file);
  auto& history = loaded.history;
  const auto it = find_batch(history, batch_id);
  if (it == history.end()) return tl::make_unexpected(std::string(kBatchNotInHistory));
  if (it->action == RenameAction::Move) {
    HistoryBatch batch = std::move(*it);
    history.erase(it);
    OT_TRY_VOID(save_locked(file, history, loaded.unreadable));
    folder_lock.reset();
    lock.unlock();
    return revert_batch(batch);
  }
  // Deleting is what frees a full disk, where the shortened history couldn't be written
  // first. A save that fails after the deletes leaves the batch listed; undoing it again finds
  // its entries gone (or something else in their place) and touches nothing. The answer tells
  // what was deleted either way.
  std::vector<RevertResult> results = revert_batch(*it);
  history.erase(it);
  (void)save_locked(file, history, loaded.unreadable);
  return results;
}

}  // namespace ot::core
