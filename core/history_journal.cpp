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
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/try.h"
#include "core/atomic_file.h"
#include "core/file_system.h"
#include "core/folder_lock.h"
#include "core/history_codec.h"
#include "core/json.h"
#include "core/revert.h"
#include "core/walk.h"
#include "core/web/json_reader.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// A journal is a record of what moved: it may be large, but not larger than a history. One
// larger is no journal of ours, and is kept aside unread.
constexpr off_t kMaxJournalSize = off_t{1} << 32;
// No item of a plan has more lines than this (a cycle's file: aside, copied, back, noted);
// further ones are a hostile journal's, and are not kept.
constexpr std::size_t kMaxLinesPerItem = 8;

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

// About what a run's lines will take: the room its journal takes ahead.
std::size_t planned_room(const std::vector<RenamePlanItem>& plan, RenameAction action) {
  const std::size_t lines = action == RenameAction::Move ? 1 : 2;
  std::size_t room = 0;
  for (const auto& item : plan)
    room += lines * (160 + 2 * item.source.size() + 2 * item.new_name.size());
  return room;
}

// Makes the new journal's name itself durable: a power cut must not lose the file whose
// entries were synced.
void sync_folder(const fs::path& folder) {
  const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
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
  std::size_t end;   // the bytes written
  std::size_t room;  // about what the run's lines will take, from its plan
  char* base = nullptr;
  std::size_t size = 0;

  Mapping(int fd, std::size_t end, std::size_t room) : fd(fd), end(end), room(room) {}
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
    // Room for what the plan's lines are expected to take, and then for a quarter more each
    // time: a small batch on a nearly full disk is never refused for its journal's room.
    const std::size_t planned = room > needed ? room - needed : 0;
    const std::size_t step = std::clamp<std::size_t>(planned > 0 ? planned : size / 4,
                                                     std::size_t{4} << 10, std::size_t{16} << 20);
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

BatchJournal::BatchJournal(fs::path path, std::string id, base::UniqueFd fd, std::size_t head,
                           std::size_t room)
    : path_(std::move(path)), id_(std::move(id)), fd_(std::move(fd)) {
  mapping_ = std::make_unique<Mapping>(fd_.get(), head, head + room);
  syncer_ = std::make_unique<Syncer>(fd_.get(), path_.parent_path());
}

BatchJournal::BatchJournal(BatchJournal&&) noexcept = default;

BatchJournal::~BatchJournal() {
  // The syncs end (with a last one) before the room is given back and the descriptor closes.
  syncer_.reset();
  if (mapping_ && fd_) mapping_->trim();
}

namespace {

// Creates a journal of this name, locked, with its head written.
tl::expected<base::UniqueFd, int> create_journal(const fs::path& path, const std::string& head) {
  // Read and write: the lines go in through a shared mapping.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return tl::make_unexpected(errno);
  // Waits only while a quick look (has_left_journal) holds it.
  int err = ::flock(fd.get(), LOCK_EX) != 0 ? errno : 0;
  if (err == 0) err = write_all(fd.get(), head);
  if (err != 0) {
    // Nothing has moved yet: a journal without its head is no record of anything.
    ::unlink(path.c_str());
    return tl::make_unexpected(err);
  }
  return fd;
}

}  // namespace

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
    // Made durable with the first acts, by the syncer: a crash before that forgets no more
    // than the acts it may forget anyway.
    const std::string head = head_line(id, timestamp, action, plan);
    auto fd = create_journal(path, head);
    if (!fd) {
      // Another batch started in the same millisecond: the next one is ours.
      if (fd.error() == EEXIST && attempt < 1000) continue;
      return tl::make_unexpected(write_error(path, fd.error()));
    }
    BatchJournal journal(std::move(path), std::move(id), std::move(*fd), head.size(),
                         planned_room(plan, action));
    journal.action_ = action;
    return journal;
  }
}

tl::expected<BatchJournal, std::string> BatchJournal::start_undo(const fs::path& history_file,
                                                                 const HistoryBatch& batch) {
  const fs::path folder = history_file.parent_path();
  std::string head = "{\"id\":";
  json::append_string(head, batch.id);
  head += fmt::format(",\"timestamp\":{},\"action\":\"{}\",\"undo\":true}}\n", batch.timestamp,
                      action_name(batch.action));
  head += compact_json(batch.entries);
  head += '\n';
  std::size_t room = 0;
  for (const auto& e : batch.entries)
    room += 2 * (120 + 2 * e.source.size() + 2 * e.new_path.size());
  std::uint64_t stamp = fs_ops::unix_time_ms();
  for (int attempt = 0;; ++attempt, ++stamp) {
    fs::path path = folder / fmt::format("{}undo-{}{}", kJournalPrefix, stamp, kJournalSuffix);
    auto fd = create_journal(path, head);
    if (!fd) {
      if (fd.error() == EEXIST && attempt < 1000) continue;
      return tl::make_unexpected(write_error(path, fd.error()));
    }
    // Durable, name and all, before the first file moves back: the undo's promise is that a
    // failure here changes nothing, and a crash after it loses nothing.
    if (::fdatasync(fd->get()) != 0 && errno != EINVAL) {
      const int err = errno;
      ::unlink(path.c_str());
      return tl::make_unexpected(write_error(path, err));
    }
    sync_folder(folder);
    BatchJournal journal(std::move(path), batch.id, std::move(*fd), head.size(), room);
    journal.action_ = batch.action;
    return journal;
  }
}

void BatchJournal::add(const std::string& line) {
  if (!mapping_->append(line)) {
    broken_ = true;
    return;
  }
  syncer_->written(++written_);
}

namespace {

void append_identity(std::string& line, std::uint64_t device, std::uint64_t inode) {
  fmt::format_to(std::back_inserter(line), ",\"device\":{},\"inode\":{}", device, inode);
}

}  // namespace

void BatchJournal::ahead(const ActAhead& act) {
  if (broken_ || !fd_) return;
  line_.clear();
  fmt::format_to(std::back_inserter(line_), "{{\"index\":{},\"act\":", act.index);
  switch (act.kind) {
    case ActAhead::Kind::Move:
      line_ += "\"move\",\"source\":";
      json::append_string(line_, act.from);
      line_ += ",\"newPath\":";
      json::append_string(line_, act.to);
      append_identity(line_, act.device, act.inode);
      break;
    case ActAhead::Kind::Copy:
      line_ += "\"copy\",\"source\":";
      json::append_string(line_, act.from);
      line_ += ",\"newPath\":";
      json::append_string(line_, act.target);
      line_ += ",\"temp\":";
      json::append_string(line_, act.to);
      append_identity(line_, act.device, act.inode);
      break;
    case ActAhead::Kind::Link:
      line_ += "\"link\",\"source\":";
      json::append_string(line_, act.from);
      line_ += ",\"newPath\":";
      json::append_string(line_, act.target.empty() ? act.to : act.target);
      if (!act.target.empty()) {
        line_ += ",\"temp\":";
        json::append_string(line_, act.to);
      }
      line_ += ",\"linkTarget\":";
      json::append_string(line_, act.from);
      break;
  }
  line_ += "}\n";
  add(line_);
}

void BatchJournal::note(std::size_t index, const RenameResult& result) {
  // A move's line ahead names every place its file can be; its identity is the file's own.
  if (action_ == RenameAction::Move) return;
  if (broken_ || !fd_ || result.outcome.status != RenameOutcome::Status::Renamed) return;
  line_.clear();
  line_ += fmt::format("{{\"index\":{},", index);
  history_codec::detail::append_entry(line_,
                                      {result.source, result.outcome.path, result.outcome.made},
                                      history_codec::Layout::Compact);
  line_ += "}\n";
  add(line_);
}

void BatchJournal::ahead_revert(std::size_t index, const HistoryEntry& entry,
                                const std::string& from, const std::string& to) {
  if (broken_ || !fd_) return;
  line_.clear();
  fmt::format_to(std::back_inserter(line_), "{{\"index\":{},\"act\":\"revert\",\"source\":", index);
  json::append_string(line_, from);
  line_ += ",\"newPath\":";
  json::append_string(line_, to);
  if (entry.made) append_identity(line_, entry.made->device, entry.made->inode);
  line_ += "}\n";
  add(line_);
}

void BatchJournal::note_reverted(std::size_t index, const HistoryEntry& entry) {
  if (broken_ || !fd_) return;
  line_.clear();
  fmt::format_to(std::back_inserter(line_),
                 "{{\"index\":{},\"act\":\"reverted\",\"source\":", index);
  json::append_string(line_, entry.new_path);
  line_ += ",\"newPath\":";
  json::append_string(line_, entry.source);
  line_ += "}\n";
  add(line_);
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

namespace {

// ---- Reading

bool read_head(std::string_view line, HistoryBatch& batch, bool& undo,
               std::vector<RenamePlanItem>& plan) {
  web::JsonReader r(line);
  bool id = false, timestamp = false, action = false, has_plan = false, has_undo = false;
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
    if (key == "undo") return !std::exchange(has_undo, true) && r.read_bool(undo);
    if (key == "plan") {
      if (std::exchange(has_plan, true)) return false;
      return r.array([&] {
        RenamePlanItem item;
        bool source = false, name = false;
        const bool one = r.object([&](std::string_view k) {
          if (k == "source") return !std::exchange(source, true) && r.read_string(item.source);
          if (k == "newName") return !std::exchange(name, true) && r.read_string(item.new_name);
          return r.skip();
        });
        plan.push_back(std::move(item));
        return one && source && name;
      });
    }
    return r.skip();
  });
  return read && r.finish() && id && timestamp && action && (undo ? !has_plan : has_plan);
}

bool read_line(std::string_view text, std::size_t& index, JournalLine& line) {
  web::JsonReader r(text);
  bool has_index = false, source = false, new_path = false;
  std::uint64_t value = 0, device = 0, inode = 0, size = 0;
  std::int64_t mtime = 0;
  bool has_device = false, has_inode = false, has_size = false, has_mtime = false;
  std::optional<std::string> link;
  std::string act;
  const bool read = r.object([&](std::string_view key) {
    if (key == "index") return !std::exchange(has_index, true) && r.read_u64(value);
    if (key == "act") return r.read_string(act);
    if (key == "source") return !std::exchange(source, true) && r.read_string(line.source);
    if (key == "newPath") return !std::exchange(new_path, true) && r.read_string(line.new_path);
    if (key == "temp") return r.read_string(line.temp);
    if (key == "device") return !std::exchange(has_device, true) && r.read_u64(device);
    if (key == "inode") return !std::exchange(has_inode, true) && r.read_u64(inode);
    if (key == "size") return !std::exchange(has_size, true) && r.read_u64(size);
    if (key == "mtimeNs") return !std::exchange(has_mtime, true) && r.read_i64(mtime);
    if (key == "linkTarget") return r.read_string(link.emplace());
    return r.skip();
  });
  if (!read || !r.finish() || !has_index || !source || !new_path) return false;
  index = static_cast<std::size_t>(value);
  using Act = JournalLine::Act;
  if (act.empty())
    line.act = Act::Done;
  else if (act == "move")
    line.act = Act::Move;
  else if (act == "copy")
    line.act = Act::Copy;
  else if (act == "link")
    line.act = Act::Link;
  else if (act == "revert")
    line.act = Act::Revert;
  else if (act == "reverted")
    line.act = Act::Reverted;
  else
    return false;
  if ((has_device && has_inode) || link) {
    MadeIdentity& made = line.made.emplace();
    made.device = device;
    made.inode = inode;
    if (has_size) made.size = size;
    if (has_mtime) made.mtime_ns = mtime;
    made.link_target = std::move(link);
    // A link's text alone is no identity for anything but a link ahead.
    if (!(has_device && has_inode) && line.act != Act::Link) line.made.reset();
  }
  return true;
}

// ---- What a head allows

std::string normal(std::string_view path) {
  return fs::path(path).lexically_normal().native();
}

// "Show (3).mkv" from "Show.mkv", as the engine numbers a name.
std::string numbered_name(std::string_view name, int n) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

std::string numbered_path(const std::string& path, int n) {
  const fs::path p(path);
  return (p.parent_path() / numbered_name(p.filename().native(), n)).native();
}

bool is_numbered(std::string_view of, std::string_view name) {
  const std::size_t open = name.rfind(" (");
  if (open == std::string_view::npos) return false;
  int n = 0;
  std::size_t at = open + 2;
  for (; at < name.size() && at < open + 5 && name[at] >= '0' && name[at] <= '9'; ++at)
    n = n * 10 + (name[at] - '0');
  if (at == open + 2 || name[open + 2] == '0' || n < 1 || n > 999) return false;
  return numbered_name(of, n) == name;
}

// At most `limit` bytes of `name`, not ending inside a UTF-8 sequence, as hidden names are cut.
std::string_view cut_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

enum class Near { No, Same, Numbered, Hidden };

// How `path` stands to the name `of`: the name itself, a numbered name beside it, a hidden
// temporary name beside either, or none of these.
Near near(const std::string& of, const std::string& path) {
  const fs::path a = fs::path(of).lexically_normal();
  const fs::path b = fs::path(path).lexically_normal();
  if (a.parent_path() != b.parent_path()) return Near::No;
  const std::string n = a.filename().native();
  const std::string m = b.filename().native();
  if (n.empty() || m.empty()) return Near::No;
  if (m == n) return Near::Same;
  if (is_numbered(n, m)) return Near::Numbered;
  const std::size_t tmp = m.rfind(".tmp-");
  if (m[0] == '.' && tmp != std::string::npos && tmp > 1) {
    const std::string_view base = std::string_view(m).substr(1, tmp - 1);
    if (base == cut_name(n, 200) || is_numbered(n, base)) return Near::Hidden;
    // A copy's temporary file beside a cycle's hidden name.
    if (base.size() > 1 && base[0] == '.' &&
        near(of, (b.parent_path() / base).native()) == Near::Hidden)
      return Near::Hidden;
  }
  return Near::No;
}

bool near_any(const std::string& a, const std::string& b, const std::string& path) {
  return near(a, path) != Near::No || near(b, path) != Near::No;
}

bool is_hidden(const std::string& a, const std::string& b, const std::string& path) {
  return near(a, path) == Near::Hidden || near(b, path) == Near::Hidden;
}

std::string target_of(const RenamePlanItem& item) {
  return (fs::path(item.source).parent_path() / item.new_name).native();
}

// Whether a batch's head allows this line about its item.
bool allowed(const RenamePlanItem& item, const JournalLine& line) {
  using Act = JournalLine::Act;
  if (item.new_name.empty() || item.new_name.find('\0') != std::string::npos) return false;
  const std::string target = target_of(item);
  const std::string source = normal(item.source);
  const auto place = [&](const std::string& p) { return near_any(target, item.source, p); };
  switch (line.act) {
    case Act::Move:
      return line.made &&
             (normal(line.source) == source || is_hidden(target, item.source, line.source)) &&
             place(line.new_path);
    case Act::Copy:
      return line.made && normal(line.source) == source && place(line.new_path) &&
             near(target, line.temp) == Near::Hidden;
    case Act::Link:
      return line.made && line.made->link_target && *line.made->link_target == line.source &&
             (normal(line.source) == source || line.source.ends_with("/" + item.source)) &&
             place(line.new_path) && (line.temp.empty() || near(target, line.temp) == Near::Hidden);
    case Act::Done:
      return line.made && normal(line.source) == source && place(line.new_path);
    case Act::Revert:
    case Act::Reverted:
      return false;
  }
  return false;
}

// Whether an undo's head allows this line about the entry.
bool allowed(const HistoryEntry& entry, const JournalLine& line) {
  using Act = JournalLine::Act;
  if (line.act != Act::Revert && line.act != Act::Reverted) return false;
  return near_any(entry.source, entry.new_path, line.source) &&
         near_any(entry.source, entry.new_path, line.new_path);
}

}  // namespace

tl::expected<JournalRecord, std::string> parse_journal(std::string_view text) {
  const auto bad = [](std::string_view why) {
    return tl::make_unexpected(fmt::format("not a batch journal: {}", why));
  };
  // What follows the last line feed was being written when the run was cut short, or is room
  // taken for lines to come.
  const std::size_t end = text.rfind('\n');
  if (end == std::string_view::npos) return bad("no head");
  text = text.substr(0, end + 1);
  std::size_t at = text.find('\n');
  JournalRecord record;
  if (!read_head(text.substr(0, at), record.batch, record.undo, record.plan))
    return bad("its head");
  if (record.undo) {
    const std::size_t from = at + 1;
    at = text.find('\n', from);
    if (at == std::string_view::npos) return bad("the entries undone");
    auto entries = history_codec::parse_entries(text.substr(from, at - from));
    if (!entries) return bad("the entries undone");
    record.batch.entries = std::move(*entries);
  }
  for (std::size_t from = at + 1; from < text.size(); from = at + 1) {
    at = text.find('\n', from);
    std::size_t index = 0;
    JournalLine line;
    if (!read_line(text.substr(from, at - from), index, line)) return bad("an entry");
    ++record.lines;
    const bool ok = record.undo ? index < record.batch.entries.size() &&
                                      allowed(record.batch.entries[index], line)
                                : index < record.plan.size() && allowed(record.plan[index], line);
    auto& lines = record.items[index];
    if (!ok || lines.size() >= kMaxLinesPerItem) {
      if (lines.empty()) record.items.erase(index);
      ++record.refused;
      continue;
    }
    lines.push_back(std::move(line));
  }
  if (record.lines > 0 && record.items.empty()) return bad("no entry its plan allows");
  return record;
}

namespace {

// ---- Settling what the disk shows

std::optional<std::string> link_text_at(const std::string& path) {
  char text[PATH_MAX + 1];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(n));
}

// Gives the file at a hidden name the first free of `names`, else a free numbered name beside
// them; answers where it is (still the hidden name when no name at all is free).
std::string make_visible(const std::string& hidden, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (fs_ops::rename_no_replace(hidden, name) == 0) return name;
  }
  for (int n = 1; n <= 999; ++n) {
    for (const auto& name : names) {
      const std::string candidate = numbered_path(name, n);
      if (!fs_ops::entry_exists(candidate) && fs_ops::rename_no_replace(hidden, candidate) == 0)
        return candidate;
    }
  }
  return hidden;
}

struct Place {
  std::string path;
  std::string key;
  bool partial = false;  // a copy's temporary file
};

void add_place(std::vector<Place>& places, const std::string& path, bool partial) {
  if (path.empty()) return;
  std::string key = normal(path);
  for (auto& p : places) {
    if (p.key == key) {
      p.partial = p.partial || partial;
      return;
    }
  }
  places.push_back({path, std::move(key), partial});
}

using FileKey = std::pair<std::uint64_t, std::uint64_t>;

FileKey key_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Where the run's file is among `places`: the first that holds one of `ids` (or a link holding
// `link`). Partial copies found on the way are removed, and so are the empty files a hidden
// name was taken with and never filled.
std::optional<std::pair<Place, struct stat>> find_file(const std::vector<Place>& places,
                                                       const std::set<FileKey>& ids,
                                                       const std::optional<std::string>& link,
                                                       const std::string& a, const std::string& b) {
  std::optional<std::pair<Place, struct stat>> found;
  for (const auto& p : places) {
    struct stat st {};
    if (::lstat(p.path.c_str(), &st) != 0) continue;
    bool ours = ids.contains(key_of(st));
    if (!ours && link && S_ISLNK(st.st_mode)) ours = link_text_at(p.path) == *link;
    if (!ours) {
      if ((p.partial || is_hidden(a, b, p.path)) && S_ISREG(st.st_mode) && st.st_size == 0 &&
          st.st_nlink == 1)
        ::unlink(p.path.c_str());
      continue;
    }
    if (p.partial) {
      ::unlink(p.path.c_str());
      continue;
    }
    if (!found) found.emplace(p, st);
  }
  return found;
}

MadeIdentity identity_now(const struct stat& st, RenameAction action, const std::string& path) {
  MadeIdentity made;
  made.device = static_cast<std::uint64_t>(st.st_dev);
  made.inode = static_cast<std::uint64_t>(st.st_ino);
  if (action == RenameAction::Copy) {
    made.size = static_cast<std::uint64_t>(st.st_size);
    made.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  if (action == RenameAction::Symlink) made.link_target = link_text_at(path);
  return made;
}

HistoryBatch settle_batch(const JournalRecord& record) {
  using Act = JournalLine::Act;
  const RenameAction action = record.batch.action;
  HistoryBatch out{record.batch.id, record.batch.timestamp, action, {}};
  for (const auto& [index, lines] : record.items) {
    const RenamePlanItem& item = record.plan[index];
    const std::string target = target_of(item);
    std::vector<Place> places;
    if (action == RenameAction::Move) add_place(places, item.source, false);
    std::set<FileKey> ids;
    std::optional<std::string> link;
    std::optional<MadeIdentity> done;
    for (const auto& l : lines) {
      if (l.act == Act::Move) add_place(places, l.source, false);
      // A copy's temporary file is partial; a link not yet renamed over its name, unmade.
      if (l.act == Act::Copy || l.act == Act::Link) add_place(places, l.temp, true);
      add_place(places, l.new_path, false);
      if (l.act == Act::Link) link = l.made->link_target;
      if (l.act == Act::Done) done = l.made;
      if (l.act != Act::Link) ids.insert({l.made->device, l.made->inode});
    }
    auto found = find_file(places, ids, link, target, item.source);
    if (!found) continue;
    std::string at = found->first.path;
    if (action == RenameAction::Move && found->first.key == normal(item.source)) continue;
    if (is_hidden(target, item.source, at)) {
      std::vector<std::string> names;
      if (action == RenameAction::Move) names.push_back(item.source);
      names.push_back(target);
      at = make_visible(at, names);
      if (action == RenameAction::Move && at == item.source) continue;
    }
    HistoryEntry entry{item.source, at, std::nullopt};
    if (done && FileKey(done->device, done->inode) == key_of(found->second)) {
      entry.made = done;
    } else {
      entry.made = identity_now(found->second, action, at);
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

HistoryBatch settle_undo(const JournalRecord& record) {
  using Act = JournalLine::Act;
  const RenameAction action = record.batch.action;
  HistoryBatch out{record.batch.id, record.batch.timestamp, action, {}};
  for (std::size_t k = 0; k < record.batch.entries.size(); ++k) {
    const HistoryEntry& entry = record.batch.entries[k];
    // The disk says where each file is, reached by the undo or not: the lines add the hidden
    // names it may have put one under, and say which of the files without identity came back.
    static const std::vector<JournalLine> none;
    const auto it = record.items.find(k);
    const auto& lines = it == record.items.end() ? none : it->second;
    const bool reverted = std::any_of(lines.begin(), lines.end(),
                                      [](const JournalLine& l) { return l.act == Act::Reverted; });
    if (action != RenameAction::Move) {
      // Deleted, or about to be and gone since.
      if (reverted || !still_made(entry, action)) continue;
      out.entries.push_back(entry);
      continue;
    }
    if (!entry.made) {
      const bool back =
          reverted || (!fs_ops::entry_exists(entry.new_path) && fs_ops::entry_exists(entry.source));
      if (!back) out.entries.push_back(entry);
      continue;
    }
    std::vector<Place> places;
    add_place(places, entry.source, false);
    add_place(places, entry.new_path, false);
    for (const auto& l : lines) {
      add_place(places, l.source, false);
      add_place(places, l.new_path, false);
    }
    const auto found = find_file(places, {{entry.made->device, entry.made->inode}}, std::nullopt,
                                 entry.source, entry.new_path);
    if (!found) {
      out.entries.push_back(entry);  // gone: the undo could not have brought it back either
      continue;
    }
    std::string at = found->first.path;
    if (found->first.key == normal(entry.source)) continue;
    if (is_hidden(entry.source, entry.new_path, at)) {
      at = make_visible(at, {entry.source, entry.new_path});
      if (at == entry.source) continue;
    }
    HistoryEntry left = entry;
    left.new_path = at;
    out.entries.push_back(std::move(left));
  }
  return out;
}

}  // namespace

HistoryBatch settle_journal(const JournalRecord& record) {
  return record.undo ? settle_undo(record) : settle_batch(record);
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

// A journal's text, mapped rather than read: what follows its last line is room of zeros,
// which may be most of the file and is never copied into memory.
class MappedText {
 public:
  explicit MappedText(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) base_ = static_cast<const char*>(at);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;
  ~MappedText() {
    if (base_ != nullptr) ::munmap(const_cast<char*>(base_), size_);
  }
  [[nodiscard]] bool ok() const { return size_ == 0 || base_ != nullptr; }
  // The text before the room of zeros at its end, found by halving: the lines hold no zero
  // byte, so the room begins at the first zero of the run that reaches the end.
  [[nodiscard]] std::string_view lines() const {
    if (base_ == nullptr) return {};
    std::size_t low = 0, high = size_;  // the room begins in [low, high]
    if (base_[size_ - 1] != '\0') return {base_, size_};
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (base_[mid] == '\0') {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return {base_, low};
  }

 private:
  const char* base_ = nullptr;
  std::size_t size_;
};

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
    if (regular && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run goes on
    // Removed by its writer between the listing and the lock: its run was recorded.
    if (regular && (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0)) continue;
    std::optional<JournalRecord> record;
    // Its size is looked at first: no journal of ours is larger.
    if (regular && st.st_size < kMaxJournalSize) {
      const MappedText text(fd.get(), static_cast<std::size_t>(st.st_size));
      if (text.ok()) {
        if (auto parsed = parse_journal(text.lines())) record = std::move(*parsed);
      }
    }
    if (!record) {
      (void)keep_unreadable_aside(path);
      continue;
    }
    left.push_back({std::move(path), std::move(fd), std::move(*record)});
  }
  return left;
}

}  // namespace ot::core
