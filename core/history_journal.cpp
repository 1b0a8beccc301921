// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/try.h"
#include "core/atomic_file.h"
#include "core/file_system.h"
#include "core/folder_lock.h"
#include "core/history_codec.h"
#include "core/json.h"
#include "core/walk.h"
#include "core/web/json_reader.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// A journal is a record of what moved: it may be large, but not larger than a history.
constexpr off_t kMaxJournalSize = off_t{1} << 32;

std::string write_error(const fs::path& path, int err) {
  return fmt::format("couldn't write {}: {}", path.string(), base::sys_error_text(err));
}

std::string head_line(const std::string& id, std::uint64_t timestamp, RenameAction action,
                      const std::vector<RenamePlanItem>& plan) {
  std::string line = "{\"id\":";
  json::append_string(line, id);
  line +=
      fmt::format(",\"timestamp\":{},\"action\":\"{}\",\"plan\":[", timestamp, action_name(action));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i > 0) line += ',';
    line += "{\"source\":";
    json::append_string(line, plan[i].source);
    line += ",\"newName\":";
    json::append_string(line, plan[i].new_name);
    line += '}';
  }
  line += "]}\n";
  return line;
}

// Makes the new journal's name itself durable: a power cut must not lose the file whose
// entries were synced.
void sync_folder(const fs::path& folder) {
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

bool read_whole(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxJournalSize)) return false;
  }
}

bool read_head(std::string_view line, HistoryBatch& batch) {
  web::JsonReader r(line);
  bool id = false, timestamp = false, action = false, plan = false;
  const bool read = r.object([&](std::string_view key) {
    if (key == "id") return !std::exchange(id, true) && r.read_string(batch.id);
    if (key == "timestamp") return !std::exchange(timestamp, true) && r.read_u64(batch.timestamp);
    if (key == "action") {
      std::string name;
      if (std::exchange(action, true) || !r.read_string(name)) return false;
      const auto parsed = parse_rename_action(Json(name));
      if (parsed) batch.action = *parsed;
      return parsed.has_value();
    }
    if (key == "plan") return !std::exchange(plan, true) && r.skip();
    return r.skip();
  });
  return read && r.finish() && id && timestamp && action && plan;
}

bool read_index(std::string_view line, std::size_t& index) {
  web::JsonReader r(line);
  bool found = false;
  std::uint64_t value = 0;
  const bool read = r.object([&](std::string_view key) {
    if (key == "index") return !std::exchange(found, true) && r.read_u64(value);
    return r.skip();
  });
  index = static_cast<std::size_t>(value);
  return read && r.finish() && found;
}

}  // namespace

// The journal's syncs, beside the batch. Asked every half of kJournalSyncEntries items, it
// syncs what was written by then; the batch waits only when a sync asked for earlier hasn't
// ended while the next half was written. It also syncs on its own each kJournalSyncInterval
// while something written isn't durable yet (a long copy between two items). The first sync
// makes the journal's name durable too.
class BatchJournal::Syncer {
 public:
  Syncer(int fd, fs::path folder)
      : fd_(fd), folder_(std::move(folder)), thread_([this] { run(); }) {}
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;
  // Ends after a last sync of what was written (`last`), unless the journal is gone.
  ~Syncer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void skip_last_sync() {
    std::lock_guard lock(mutex_);
    removed_ = true;
  }

  // `written` items are in the journal.
  void written(std::size_t written) {
    written_.store(written, std::memory_order_relaxed);
    if (written % kHalf != 0) return;
    std::unique_lock lock(mutex_);
    synced_.wait(lock, [&] { return synced_count_ + kHalf >= written || failed_; });
    asked_ = written;
    wake_.notify_all();
  }

 private:
  static constexpr std::size_t kHalf = kJournalSyncEntries / 2;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, kJournalSyncInterval, [&] { return stop_ || asked_ > synced_count_; });
      if (stop_ && removed_) return;
      const std::size_t target = std::max(asked_, written_.load(std::memory_order_relaxed));
      if (target > synced_count_ || !folder_synced_ || stop_) {
        lock.unlock();
        const bool synced = ::fdatasync(fd_) == 0;
        if (!folder_synced_) sync_folder(folder_);
        lock.lock();
        folder_synced_ = true;
        failed_ = failed_ || !synced;
        synced_count_ = std::max(synced_count_, target);
        synced_.notify_all();
      }
      if (stop_) return;
    }
  }

  const int fd_;
  const fs::path folder_;
  std::atomic<std::size_t> written_{0};
  std::mutex mutex_;
  std::condition_variable wake_, synced_;
  std::size_t asked_ = 0, synced_count_ = 0;
  bool folder_synced_ = false, failed_ = false, stop_ = false, removed_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

// The lines are copied into the file through a shared mapping rather than written: no system
// call per file moved, and what is copied is the file's the moment it is, so a killed process
// loses none of it. The room they go into is written with zeros ahead: a full disk is then a
// failed growth here, never a fault on a page of the mapping, and a sync of lines in that room
// changes no metadata, so it writes the lines alone instead of committing the file system's
// journal (which would carry every rename of the batch with it).
struct BatchJournal::Mapping {
  int fd;
  std::size_t end;  // the bytes written
  char* base = nullptr;
  std::size_t size = 0;

  Mapping(int fd, std::size_t end) : fd(fd), end(end) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (base != nullptr) ::munmap(base, size);
  }

  bool append(std::string_view bytes) {
    if (end + bytes.size() > size && !grow(end + bytes.size())) return false;
    std::memcpy(base + end, bytes.data(), bytes.size());
    end += bytes.size();
    return true;
  }

  bool grow(std::size_t needed) {
    const std::size_t step =
        std::clamp<std::size_t>(size, std::size_t{1} << 20, std::size_t{16} << 20);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t next = (needed + step + page - 1) / page * page;
    // From the end of what the file holds: the head, or the room taken before.
    static const std::string zeros(std::size_t{1} << 16, '\0');
    for (std::size_t at = std::max(size, end); at < next;) {
      const std::size_t n = std::min(zeros.size(), next - at);
      const ssize_t done = ::pwrite(fd, zeros.data(), n, static_cast<off_t>(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      at += static_cast<std::size_t>(done);
    }
    void* mapped = base == nullptr
                       ? ::mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : ::mremap(base, size, next, MREMAP_MAYMOVE);
    if (mapped == MAP_FAILED) return false;
    base = static_cast<char*>(mapped);
    size = next;
    return true;
  }

  // The room taken ahead goes again.
  void trim() const {
    // Left as it is when it can't be cut: what follows the last line is room a reader skips.
    const int cut = ::ftruncate(fd, static_cast<off_t>(end));
    static_cast<void>(cut);
  }
};

BatchJournal::BatchJournal(fs::path path, std::string id, base::UniqueFd fd, std::size_t head)
    : path_(std::move(path)), id_(std::move(id)), fd_(std::move(fd)) {
  mapping_ = std::make_unique<Mapping>(fd_.get(), head);
  syncer_ = std::make_unique<Syncer>(fd_.get(), path_.parent_path());
}

BatchJournal::BatchJournal(BatchJournal&&) noexcept = default;

BatchJournal::~BatchJournal() {
  // The syncs end (with a last one) before the room is given back and the descriptor closes.
  syncer_.reset();
  if (mapping_ && fd_) mapping_->trim();
}

tl::expected<BatchJournal, std::string> BatchJournal::start(
    const fs::path& history_file, RenameAction action, const std::vector<RenamePlanItem>& plan) {
  const fs::path folder = history_file.parent_path();
  // Under the folder's lock, so that a fold never meets a journal that is there but not yet
  // locked by its writer.
  const auto folder_lock = OT_TRY(lock_folder(folder));
  std::uint64_t timestamp = fs_ops::unix_time_ms();
  for (int attempt = 0;; ++attempt, ++timestamp) {
    std::string id = fmt::format("batch-{}", timestamp);
    fs::path path = folder / fmt::format("{}{}{}", kJournalPrefix, id, kJournalSuffix);
    // Read and write: the lines go in through a shared mapping.
    base::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      // Another batch started in the same millisecond: the next one is ours.
      if (errno == EEXIST && attempt < 1000) continue;
      return tl::make_unexpected(write_error(path, errno));
    }
    // Waits only while a quick look (has_left_journal) holds it.
    if (::flock(fd.get(), LOCK_EX) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      return tl::make_unexpected(write_error(path, err));
    }
    // Made durable with the first items, by the syncer: a crash before that forgets no more
    // than the items it may forget anyway.
    const std::string head = head_line(id, timestamp, action, plan);
    const int err = write_all(fd.get(), head);
    if (err != 0) {
      // Nothing has moved yet: a journal without its head is no record of anything.
      ::unlink(path.c_str());
      return tl::make_unexpected(write_error(path, err));
    }
    return BatchJournal(std::move(path), std::move(id), std::move(fd), head.size());
  }
}

void BatchJournal::note(std::size_t index, const RenameResult& result) {
  if (broken_ || !fd_ || result.outcome.status != RenameOutcome::Status::Renamed) return;
  line_.clear();
  line_ += fmt::format("{{\"index\":{},", index);
  history_codec::detail::append_entry(line_,
                                      {result.source, result.outcome.path, result.outcome.made},
                                      history_codec::Layout::Compact);
  line_ += "}\n";
  if (!mapping_->append(line_)) {
    broken_ = true;
    return;
  }
  syncer_->written(++written_);
}

void BatchJournal::give_back_room() {
  if (!fd_ || !mapping_) return;
  broken_ = true;  // the mapping now reaches past the file's end
  mapping_->trim();
}

void BatchJournal::remove() {
  if (!fd_) return;
  // Unlinked while still locked: nobody can take it for a left journal in between.
  ::unlink(path_.c_str());
  syncer_->skip_last_sync();
  syncer_.reset();
  fd_.reset();
}

tl::expected<HistoryBatch, std::string> parse_journal(std::string_view text) {
  const auto bad = [](std::string_view why) {
    return tl::make_unexpected(fmt::format("not a batch journal: {}", why));
  };
  // What follows the last line feed was being written when the batch was cut short, or is room
  // taken for lines to come.
  const std::size_t end = text.rfind('\n');
  if (end == std::string_view::npos) return bad("no head");
  text = text.substr(0, end + 1);
  std::size_t at = text.find('\n');
  HistoryBatch batch;
  if (!read_head(text.substr(0, at), batch)) return bad("its head");
  // Each item once, its last line.
  std::map<std::size_t, std::string_view> lines;
  for (std::size_t from = at + 1; from < text.size(); from = at + 1) {
    at = text.find('\n', from);
    const std::string_view line = text.substr(from, at - from);
    std::size_t index = 0;
    if (!read_index(line, index)) return bad("an entry");
    lines[index] = line;
  }
  std::string entries = "[";
  for (const auto& [index, line] : lines) {
    if (entries.size() > 1) entries += ',';
    entries += line;
  }
  entries += ']';
  auto parsed = history_codec::parse_entries(entries);
  if (!parsed) return bad("an entry");
  batch.entries = std::move(*parsed);
  return batch;
}

bool is_journal_name(std::string_view name) {
  return name.size() > kJournalPrefix.size() + kJournalSuffix.size() &&
         name.substr(0, kJournalPrefix.size()) == kJournalPrefix &&
         name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix;
}

namespace {

template <typename Each>
void each_journal_name(const fs::path& folder, Each each) {
  Walker(kFolderNames).walk(folder.native(), [&](const WalkEntry& e) {
    return !is_journal_name(e.name) || each(e.name);
  });
}

}  // namespace

bool has_left_journal(const fs::path& folder) {
  bool found = false;
  each_journal_name(folder, [&](std::string_view name) {
    const fs::path path = folder / std::string(name);
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // What can't be opened is looked at under the lock, where it is kept aside.
    found = !fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    return !found;
  });
  return found;
}

std::vector<LeftJournal> take_left_journals(const fs::path& folder) {
  std::vector<fs::path> paths;
  each_journal_name(folder, [&](std::string_view name) {
    paths.push_back(folder / std::string(name));
    return true;
  });
  std::sort(paths.begin(), paths.end());
  std::vector<LeftJournal> left;
  for (auto& path : paths) {
    // Non-blocking and not through a link: a FIFO or a link planted under a journal's name
    // is no journal.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd && errno == ENOENT) continue;
    struct stat st {};
    const bool regular = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its batch runs
    // Removed by its writer between the listing and the lock: its batch was recorded.
    if (regular && (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0)) continue;
    std::string text;
    std::optional<HistoryBatch> batch;
    if (regular && read_whole(fd.get(), text)) {
      if (auto parsed = parse_journal(text)) batch = std::move(*parsed);
    }
    if (!batch) {
      (void)keep_unreadable_aside(path);
      continue;
    }
    left.push_back({std::move(path), std::move(fd), std::move(*batch)});
  }
  return left;
}

}  // namespace ot::core
