// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/rename.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>     // FICLONE
#include <linux/magic.h>  // XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>  // PATH_MAX
#include <csignal>
#include <cstdio>  // renameat2
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/try.h"
#include "base/unique_fd.h"
#include "core/file_system.h"
#include "core/name_index.h"
#include "core/paths.h"
#include "core/text.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using base::UniqueFd;

// How often an item goes back to its conflict check because its target appeared between the
// check and the action. Only a busy concurrent writer gets anywhere near it.
constexpr int kRaceAttempts = 8;
constexpr int kAutoNumberLimit = 999;

std::string invalid_target(std::string_view new_name, std::string_view reason) {
  std::string text = "\"";
  text += lossy_utf8(new_name);
  text += "\" is not a valid target: ";
  text += reason;
  return text;
}

std::optional<std::string> name_problem(std::string_view new_name) {
  if (new_name.empty()) return invalid_target(new_name, "empty");
  if (new_name.find('\\') != std::string_view::npos) {
    return invalid_target(new_name,
                          "backslashes aren't allowed - use / to organize into subfolders");
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = new_name.find('/', start);
    const std::string_view segment =
        new_name.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment.empty()) {
      return invalid_target(
          new_name, "contains an empty path segment (e.g. a leading, trailing, or doubled '/')");
    }
    if (segment == "." || segment == "..") {
      return invalid_target(new_name, "contains a '.' or '..' path segment");
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// The source's folder: the path without its last component ("" stands for the working
// directory); nullopt for the empty path and the root, which have no last component.
std::optional<std::string> folder_of(const std::string& source) {
  std::string_view s = source;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || s == "/") return std::nullopt;
  std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  while (slash > 0 && s[slash - 1] == '/') --slash;
  return slash == 0 ? std::string("/") : std::string(s.substr(0, slash));
}

// Component-wise equality where repeated separators and "." components don't count.
bool same_components(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) -> std::optional<std::string_view> {
    while (true) {
      while (!s.empty() && s.front() == '/') s.remove_prefix(1);
      if (s.empty()) return std::nullopt;
      const std::size_t end = std::min(s.find('/'), s.size());
      const std::string_view part = s.substr(0, end);
      s.remove_prefix(end);
      if (part != ".") return part;
    }
  };
  if (a.starts_with('/') != b.starts_with('/')) return false;
  while (true) {
    const auto pa = next(a), pb = next(b);
    if (pa != pb) return false;
    if (!pa) return true;
  }
}

// "Show (3).mkv" from "Show.mkv": the number goes before the last extension, if any.
fs::path numbered(const fs::path& target, int n) {
  const std::string name = target.filename().native();
  const std::size_t dot = name.rfind('.');
  std::string candidate;
  if (dot == std::string::npos || dot == 0) {
    candidate = name + " (" + std::to_string(n) + ")";
  } else {
    candidate = name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
  }
  return target.parent_path() / candidate;
}

// How the action may treat its target.
enum class Mode {
  Create,    // found absent: the action must not replace anything that appears meanwhile
  Replace,   // "override": the action replaces the file at the target
  SameFile,  // the target resolves to the source itself
};

struct Target {
  fs::path path;
  Mode mode;
};

constexpr std::string_view kTakenInBatch = "another file of this batch already has this name";
constexpr std::string_view kHeldInBatch = "another file of this batch is still at this name";
constexpr std::string_view kGivenInBatch =
    "another file of this batch was given this name first (its own item failed)";
constexpr std::string_view kSameFile =
    "the source and the target are the same file (two hard links of it)";

// A file by what it is, not by its name: two names of one file are one file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 31 +
                                      static_cast<std::uint64_t>(id.device));
  }
};
FileId id_of(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// What a target that exists is to the batch around the item settling it.
enum class Claim {
  None,  // a file from before the batch that no item of it moves or needs
  Made,  // what an earlier item of the batch put there
  Held,  // the file of another item, still there: yet to move away, or needed by its link
};

class Batch;
// Tells the batch's journal of an act just before it is done; nothing without a batch.
void tell_ahead(Batch* batch, ActAhead act);
[[nodiscard]] bool wants_ahead(const Batch* batch);
void tell_move(Batch* batch, const fs::path& from, const fs::path& to) {
  if (!wants_ahead(batch)) return;
  struct stat st {};
  ActAhead act;
  act.from = from.native();
  act.to = to.native();
  if (::lstat(from.c_str(), &st) == 0) {
    act.device = static_cast<std::uint64_t>(st.st_dev);
    act.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  tell_ahead(batch, act);
}

// What the checks read of the file system: the file system itself, or for a dry run the file
// system as the items before would have left it.
class Look {
 public:
  virtual ~Look() = default;
  // False when nothing is there (for stat, also a link that leads nowhere).
  virtual bool lstat(const fs::path& path, struct stat& st) = 0;
  virtual bool stat(const fs::path& path, struct stat& st) = 0;
  virtual bool same_entry(const fs::path& a, const fs::path& b) = 0;
};

class DiskLook final : public Look {
 public:
  bool lstat(const fs::path& path, struct stat& st) override {
    return ::lstat(path.c_str(), &st) == 0;
  }
  bool stat(const fs::path& path, struct stat& st) override {
    return ::stat(path.c_str(), &st) == 0;
  }
  bool same_entry(const fs::path& a, const fs::path& b) override {
    return fs_ops::same_entry(a, b);
  }
};

// Steps from the existence check through the conflict policy: a target to act on, or the
// item's final outcome. Reads only. `batch`, when the item is one of a plan, tells files of the
// plan from others: override replaces only a file that was there before the plan and that no
// item of it has still to move away or keeps where it is.
std::variant<Target, RenameOutcome> settle_target(const fs::path& source, const fs::path& target,
                                                  RenameAction action, ConflictPolicy policy,
                                                  Batch* batch, Look& look);

// The action's result: done (an outcome), the target turned up between check and action, or a
// copy was stopped part-way at the caller's request (its partial file already gone).
struct Raced {};
struct Stopped {};
// A copy written and waiting in its group for the group's flush; it takes its name then.
struct Deferred {};
using ActResult = std::variant<RenameOutcome, Raced, Stopped, Deferred>;

RenameOutcome failed_errno(int err) {
  return RenameOutcome::failed(base::sys_error_text(err));
}

ActResult move_file(const fs::path& source, const Target& target) {
  if (target.mode == Mode::SameFile) {
    // Renaming a link over the file it leads to would leave only the link behind.
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return RenameOutcome::failed("the source is a symbolic link to the target");
    }
  }
  if (target.mode != Mode::Create) {
    if (::rename(source.c_str(), target.path.c_str()) != 0) return failed_errno(errno);
    return RenameOutcome::renamed(target.path.native());
  }
  const int err = fs_ops::rename_no_replace(source, target.path);
  if (err == 0) return RenameOutcome::renamed(target.path.native());
  // Whatever is there now (a link too) appeared after the check.
  if (err == EEXIST) return Raced{};
  return failed_errno(err);
}

std::optional<MadeIdentity> identity_from(const struct stat& st, RenameAction action) {
  std::optional<MadeIdentity> made(std::in_place);
  made->device = static_cast<std::uint64_t>(st.st_dev);
  made->inode = static_cast<std::uint64_t>(st.st_ino);
  if (action == RenameAction::Copy) {
    made->size = static_cast<std::uint64_t>(st.st_size);
    made->mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return made;
}

// What a move or a link left at its new path. A copy's identity is read from the file it
// wrote instead: a copy made through a dangling link lies elsewhere than at the new path.
std::optional<MadeIdentity> identity_at(const std::string& path, RenameAction action) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto made = identity_from(st, action);
  if (action == RenameAction::Symlink) {
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    made->link_target = std::move(text);
  }
  return made;
}

RenameOutcome renamed_with_identity(RenameOutcome outcome, RenameAction action) {
  if (outcome.status == RenameOutcome::Status::Renamed && action != RenameAction::Copy)
    outcome.made = identity_at(outcome.path, action);
  return outcome;
}

// The copy goes in pieces of this size, so a request to stop is seen within one of them.
constexpr std::size_t kCopyPiece = 16u << 20;
constexpr std::size_t kCopyBuffer = 1u << 20;

// Where the copy loop stands.
struct CopyState {
  const RunControl* control = nullptr;
  bool kernel_copy = true;  // copy_file_range still worth trying
  [[nodiscard]] bool stop() const {
    return control != nullptr && control->stop_requested && control->stop_requested();
  }
};

// Errors of copy_file_range that say "not here" rather than "this failed": across file systems
// on older kernels, a file system without it, a descriptor kind it won't take.
bool kernel_copy_unavailable(int err) {
  return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EPERM ||
         err == ETXTBSY;
}

// Copies [offset, offset + length) of `in` to the same offset of `out`: 0, ECANCELED when asked
// to stop, or the errno of the failure. A source that ends early just ends the range.
int copy_range(int in, int out, off_t offset, std::uint64_t length, CopyState& state) {
  // On a page boundary: the kernel copies into and out of an unaligned buffer (what malloc
  // gives a large block) several times slower on some processors.
  struct Free {
    void operator()(char* p) const { ::operator delete (p, std::align_val_t{4096}); }
  };
  std::unique_ptr<char, Free> buffer;
  while (length > 0) {
    if (state.stop()) return ECANCELED;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyPiece));
    ssize_t n = -1;
    if (state.kernel_copy) {
      loff_t from = offset, to = offset;
      n = ::copy_file_range(in, &from, out, &to, want, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (!kernel_copy_unavailable(errno)) return errno;
        state.kernel_copy = false;
      }
    }
    if (!state.kernel_copy) {
      if (!buffer) {
        buffer.reset(static_cast<char*>(::operator new (kCopyBuffer, std::align_val_t{4096})));
      }
      n = ::pread(in, buffer.get(), std::min(want, kCopyBuffer), offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w =
            ::pwrite(out, buffer.get() + done, static_cast<std::size_t>(n - done), offset + done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        done += w;
      }
    }
    if (n == 0) return 0;
    // The copy is flushed before it takes its name: its writing to disk starts now, piece by
    // piece, in the background, so the flush at the end waits for the last piece only.
    (void)::sync_file_range(out, offset, n, SYNC_FILE_RANGE_WRITE);
    offset += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Copies what `in` holds into the empty file `out`. Shared with it where the file system can
// (a reflink costs neither time nor room until one side changes); else region by region of the
// source's data, through the kernel or through a buffer, so that holes stay holes. 0, ECANCELED
// when asked to stop, or the errno of the failure; `cloned` tells whether the data is shared.
int copy_contents(int in, int out, CopyState& state, bool& cloned) {
  cloned = false;
  if (state.stop()) return ECANCELED;
  if (::ioctl(out, FICLONE, in) == 0) {
    cloned = true;
    return 0;
  }
  off_t offset = 0;
  while (true) {
    const off_t data = ::lseek(in, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole (or nothing) from here on
      // A file system that can't tell holes: one region up to the end.
      if (errno != EINVAL) return errno;
      return copy_range(in, out, offset, std::numeric_limits<std::uint64_t>::max(), state);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    if (hole <= data) break;
    if (const int err = copy_range(in, out, data, static_cast<std::uint64_t>(hole - data), state);
        err != 0)
      return err;
    offset = hole;
  }
  // A hole at the end is written as the file's length alone.
  struct stat src {
  }, dst{};
  if (::fstat(in, &src) != 0 || ::fstat(out, &dst) != 0) return errno;
  if (dst.st_size < src.st_size && ::ftruncate(out, src.st_size) != 0) return errno;
  return 0;
}

// Whether a clone made on `fd`'s file system is as durable as a flush would make it by the time
// a later rename of the file is. XFS and btrfs write the source's data out before they share it,
// and journal the sharing ahead of any later change to a folder: after a crash the copy has its
// name and its content, or no name. Elsewhere the copy is flushed before it takes its name.
bool clone_is_ordered_before_rename(int fd) {
  struct statfs about {};
  if (::fstatfs(fd, &about) != 0) return false;
  return about.f_type == XFS_SUPER_MAGIC || about.f_type == BTRFS_SUPER_MAGIC;
}

// Gives the finished temporary file the name `to` without replacing anything there: EEXIST
// when something is. Where the file system refuses the flag, a hard link does the same.
int publish_no_replace(const fs::path& temp, const fs::path& to) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temp.c_str(), to.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (fs_ops::entry_exists(to)) return EEXIST;
  return ::rename(temp.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// While alive, publishes a copy's temporary path for a signal handler that ends the process.
class PartialCopyNotice {
 public:
  PartialCopyNotice(std::atomic<const char*>* slot, const fs::path& path) : slot_(slot) {
    if (slot_ != nullptr) slot_->store(path.c_str());
  }
  ~PartialCopyNotice() {
    if (slot_ != nullptr) slot_->store(nullptr);
  }
  PartialCopyNotice(const PartialCopyNotice&) = delete;
  PartialCopyNotice& operator=(const PartialCopyNotice&) = delete;

 private:
  std::atomic<const char*>* slot_;
};

// Holds the command line's stop signals back on this thread while a copy's temporary file is made
// and its path published: a handler that removes the file before ending the process then never runs
// between the two, when the file is there but its path is not yet known.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    ::sigemptyset(&held);
    ::sigaddset(&held, SIGINT);
    ::sigaddset(&held, SIGTERM);
    ::sigaddset(&held, SIGHUP);
    ::sigaddset(&held, SIGQUIT);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Small copies of a batch, written one after another under their temporary names and flushed
// together, by one syncfs of each file system they are on: a flush per file of many small ones
// costs a device flush each. Each takes its name only once that flush has answered, so a copy is
// under its new name only complete and flushed, as when it is flushed alone. The items of the
// stretch that need no copy wait here too, so that every item is told of in its turn.
class CopyGroup {
 public:
  static constexpr std::size_t kFiles = 256;
  static constexpr std::uint64_t kBytes = 64u << 20;
  static constexpr off_t kLargest = 8 << 20;  // a larger file is bound by its data: flushed alone

  struct Entry {
    int item = -1;
    bool decided = false;  // an item that needed no copy
    bool flushed = false;  // flushed alone already, or a clone its file system orders
    int temp = -1;         // its place in temps_
    fs::path source;
    Target target{{}, Mode::Create};
    struct stat written {};
  };

  // `slots`: where a signal handler finds the group's temporary files (may be null).
  CopyGroup(std::atomic<const char*>* slots, std::size_t slot_count)
      : slots_(slots), limit_(slots != nullptr ? std::min(kFiles, slot_count) : kFiles) {
    entries_.reserve(kFiles);
  }

  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] bool full() const { return copies_ >= limit_ || bytes_ >= kBytes; }
  [[nodiscard]] std::vector<Entry>& entries() { return entries_; }
  [[nodiscard]] const std::string& temp(const Entry& e) const { return temps_[e.temp]; }

  // Whether the file system of `fd` (a copy's temporary file, opened before anything was written
  // to it) is one where one syncfs makes every file written to it durable and reports what
  // failed. Its first such descriptor is kept to flush the group: syncfs reports the errors of
  // writes made since the descriptor was opened.
  bool syncs(int fd, dev_t& device) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    device = st.st_dev;
    for (const auto& [dev, fs_fd] : syncs_) {
      if (dev == device) return true;
    }
    for (const dev_t dev : refused_) {
      if (dev == device) return false;
    }
    if (!syncfs_answers(fd)) {
      refused_.push_back(device);
      return false;
    }
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return false;
    syncs_.emplace_back(device, UniqueFd(kept));
    return true;
  }

  void add_decided(int item) {
    Entry e;
    e.item = item;
    e.decided = true;
    entries_.push_back(std::move(e));
  }
  // Takes a written copy; its temporary path goes into the handler's slot before the caller's
  // own notice of it ends.
  void add_copy(int item, const fs::path& source, const Target& target, const std::string& temp,
                const struct stat& written, bool flushed) {
    Entry e;
    e.item = item;
    e.flushed = flushed;
    e.temp = static_cast<int>(copies_);
    e.source = source;
    e.target = target;
    e.written = written;
    temps_[copies_] = temp;
    if (slots_ != nullptr) slots_[copies_].store(temps_[copies_].c_str());
    ++copies_;
    bytes_ += static_cast<std::uint64_t>(written.st_size);
    entries_.push_back(std::move(e));
  }
  // The copy's temporary file has gone (renamed or removed): the handler has nothing to remove.
  void let_go(const Entry& e) {
    if (slots_ != nullptr && e.temp >= 0) slots_[e.temp].store(nullptr);
  }
  // Flushes each file system of the group: per device, 0 or the error.
  [[nodiscard]] std::vector<std::pair<dev_t, int>> flush() {
    std::vector<std::pair<dev_t, int>> answers;
    for (const auto& [dev, fd] : syncs_)
      answers.emplace_back(dev, ::syncfs(fd.get()) == 0 ? 0 : errno);
    return answers;
  }
  void clear() {
    entries_.clear();
    syncs_.clear();
    copies_ = 0;
    bytes_ = 0;
  }

 private:
  static bool syncfs_answers(int fd) {
    // syncfs reports writeback errors from Linux 5.8 on; before, it answered success regardless.
    static const bool reports = [] {
      struct utsname u {};
      int major = 0, minor = 0;
      return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
             (major > 5 || (major == 5 && minor >= 8));
    }();
    if (!reports) return false;
    struct statfs about {};
    if (::fstatfs(fd, &about) != 0) return false;
    // File systems whose syncfs commits their journal and flushes the device's cache. Others
    // (FAT and exFAT, FUSE mounts such as exfat-fuse, network file systems) may not: each file
    // there is flushed alone.
    return about.f_type == EXT4_SUPER_MAGIC || about.f_type == XFS_SUPER_MAGIC ||
           about.f_type == BTRFS_SUPER_MAGIC;
  }

  std::atomic<const char*>* slots_;
  std::size_t limit_;
  std::vector<Entry> entries_;
  std::array<std::string, kFiles> temps_;  // never moved: the handler's slots point into them
  std::size_t copies_ = 0;
  std::uint64_t bytes_ = 0;
  std::vector<std::pair<dev_t, UniqueFd>> syncs_;
  std::vector<dev_t> refused_;
};

ActResult copy_file(const fs::path& source, const Target& target, const RunControl* control,
                    CopyGroup* group, int item, Batch* batch) {
  // Non-blocking, so a FIFO on either side fails instead of hanging the batch.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return failed_errno(errno);
  struct stat src {};
  if (::fstat(in.get(), &src) != 0) return failed_errno(errno);
  if (!S_ISREG(src.st_mode)) {
    return RenameOutcome::failed(
        "the source path is neither a regular file nor a symlink to a regular file");
  }
  const mode_t mode = src.st_mode & 0777;

  // The name the copy takes once complete. A link found there is an entry like any other:
  // override replaces the link itself, and nothing is ever written through it.
  const fs::path& final_path = target.path;
  if (target.mode != Mode::Create) {
    // On a case-insensitive drive the source's other spelling has no room for a copy beside it.
    if (target.mode == Mode::SameFile) return RenameOutcome::unchanged();
    // Never replace the source's own file (a link to it, another hard link of it).
    struct stat dst {};
    if (::stat(target.path.c_str(), &dst) == 0 && dst.st_dev == src.st_dev &&
        dst.st_ino == src.st_ino) {
      return RenameOutcome::unchanged();
    }
  }

  // The copy is written under a temporary name beside the target and renamed only when complete
  // and flushed: a full disk, an error or a killed process leaves whatever stood at the target
  // as it was, and never a partial file under the final name.
  fs_ops::TempFile temp;
  std::optional<StopSignalsHeld> held;
  if (control != nullptr && control->partial_copy != nullptr) held.emplace();
  if (const int err = fs_ops::create_temp_beside(final_path, mode, temp); err != 0) {
    return failed_errno(err);
  }
  UniqueFd out(temp.fd);
  const PartialCopyNotice notice(control != nullptr ? control->partial_copy : nullptr, temp.path);
  held.reset();
  if (wants_ahead(batch)) {
    struct stat made {};
    ActAhead act;
    act.kind = ActAhead::Kind::Copy;
    act.from = source.native();
    act.to = temp.path.native();
    act.target = final_path.native();
    if (::fstat(out.get(), &made) == 0) {
      act.device = static_cast<std::uint64_t>(made.st_dev);
      act.inode = static_cast<std::uint64_t>(made.st_ino);
    }
    tell_ahead(batch, act);
  }
  CopyState state{control};
  bool cloned = false;
  int err = copy_contents(in.get(), out.get(), state, cloned);
  // The permission bits follow the source; a file system that can't store them (a FAT stick)
  // still gets the contents.
  if (err == 0) (void)::fchmod(out.get(), mode);
  // Flushed before it takes the name, so not even a power cut leaves a name without its content:
  // alone, or a small file with its group.
  const bool ordered = cloned && clone_is_ordered_before_rename(out.get());
  dev_t device = 0;
  const bool grouped = err == 0 && group != nullptr && !ordered &&
                       src.st_size <= CopyGroup::kLargest && group->syncs(out.get(), device);
  const bool flush = err == 0 && !ordered && !grouped;
  if (flush && ::fdatasync(out.get()) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  // Nothing writes to the copy after this, and taking its name keeps size, time and inode.
  struct stat written {};
  const bool have_written = err == 0 && ::fstat(out.get(), &written) == 0;
  if (::close(out.release()) != 0 && err == 0 && errno != EINTR) err = errno;
  // Until it takes its name the copy is partial: a stop asked for meanwhile still removes it.
  if (err == 0 && state.stop()) err = ECANCELED;
  if (err == 0 && group != nullptr && have_written) {
    // It takes its name with its group, in its turn.
    group->add_copy(item, source, target, temp.path.native(), written, !grouped);
    return Deferred{};
  }
  if (err == 0) {
    err = target.mode == Mode::Create ? publish_no_replace(temp.path, final_path)
          : ::rename(temp.path.c_str(), final_path.c_str()) == 0 ? 0
                                                                 : errno;
  }
  if (err != 0) {
    ::unlink(temp.path.c_str());
    if (err == ECANCELED) return Stopped{};
    if (err == EEXIST && target.mode == Mode::Create) return Raced{};
    return failed_errno(err);
  }
  RenameOutcome done = RenameOutcome::renamed(target.path.native());
  if (have_written) done.made = identity_from(written, RenameAction::Copy);
  return done;
}

ActResult link_file(const fs::path& source, const Target& target, Batch* batch) {
  // The link holds the source made absolute, so it reaches the file from any folder.
  std::string text;
  if (source.is_absolute()) {
    text = source.native();
  } else {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return failed_errno(errno);
    text = std::string(cwd.get());
    if (text != "/") text += '/';
    text += source.native();
  }
  if (target.mode == Mode::Replace) {
    // Made beside the target and renamed over it: where no link can be made (a FAT or exFAT
    // drive), the file at the target stays as it was.
    fs::path temp;
    if (const int err = fs_ops::symlink_temp_beside(target.path, text, temp); err != 0)
      return failed_errno(err);
    if (wants_ahead(batch)) {
      ActAhead act;
      act.kind = ActAhead::Kind::Link;
      act.from = text;
      act.to = temp.native();
      act.target = target.path.native();
      tell_ahead(batch, act);
    }
    if (::rename(temp.c_str(), target.path.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      return failed_errno(err);
    }
    return RenameOutcome::renamed(target.path.native());
  }
  if (wants_ahead(batch)) {
    ActAhead act;
    act.kind = ActAhead::Kind::Link;
    act.from = text;
    act.to = target.path.native();
    tell_ahead(batch, act);
  }
  if (::symlink(text.c_str(), target.path.c_str()) == 0)
    return RenameOutcome::renamed(target.path.native());
  const int err = errno;
  // The source itself at the target makes the call fail; an entry that appeared since the
  // check is a conflict to settle again.
  if (err == EEXIST && target.mode == Mode::Create) return Raced{};
  return failed_errno(err);
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The longest name the folder takes; the usual 255 where the folder can't be asked.
class NameLimit {
 public:
  long of(const std::string& folder) {
    if (folder != folder_ || value_ < 0) {
      folder_ = folder;
      value_ = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
      if (value_ <= 0) value_ = NAME_MAX;
    }
    return value_;
  }

 private:
  std::string folder_;
  long value_ = -1;
};

// The checks made before anything is touched: the source's NUL bytes, the new name, the
// source's folder and the lengths the system allows. The target, or the item's outcome.
std::variant<std::string, RenameOutcome> check_item(const std::string& source,
                                                    std::string_view new_name, NameLimit& limit) {
  if (has_nul(source) || has_nul(new_name))
    return RenameOutcome::failed(std::string(kNulInPathText));
  if (auto problem = name_problem(new_name)) return RenameOutcome::failed(std::move(*problem));
  const auto folder = folder_of(source);
  if (!folder) return RenameOutcome::failed("source has no parent directory");
  // Built as text first: a path object splits itself into components on every construction.
  std::string target_text = *folder;
  if (!target_text.empty() && target_text.back() != '/') target_text += '/';
  target_text += new_name;
  if (same_components(source, target_text)) return RenameOutcome::unchanged();
  // Refused here rather than by the act, so that no folder of a name too long is made first.
  const long longest = limit.of(*folder);
  for (std::size_t start = 0; start <= new_name.size();) {
    const std::size_t end = std::min(new_name.find('/', start), new_name.size());
    if (static_cast<long>(end - start) > longest) return failed_errno(ENAMETOOLONG);
    start = end + 1;
  }
  if (target_text.size() >= PATH_MAX) return failed_errno(ENAMETOOLONG);
  return target_text;
}

constexpr std::string_view kMovedBefore = "another item of this batch has already moved this file";

// Whether the file at `source` is still the one the plan found there.
bool still_there(const fs::path& source, const std::optional<FileId>& planned) {
  if (!planned) return true;
  struct stat now {};
  return ::lstat(source.c_str(), &now) == 0 && id_of(now) == *planned;
}

// One item from its target on: the conflict, the folders, the act. nullopt for a copy stopped
// part-way under `control`. `planned`, where set, is the file the plan found at the source: an
// item acts on no other.
// A copy under `group` may instead wait there for the group's flush: nullopt, and `*deferred`.
std::optional<RenameOutcome> carry_out(const fs::path& source, const fs::path& target,
                                       bool makes_folders, RenameAction action,
                                       ConflictPolicy policy, Batch* batch,
                                       const RunControl* control,
                                       const std::optional<FileId>& planned = std::nullopt,
                                       CopyGroup* group = nullptr, int item = -1,
                                       bool* deferred = nullptr) {
  // The common case first: a move to a name that is free. A rename that refuses to replace
  // anything succeeds exactly when nothing is at the target; any other answer (something is
  // there, a file system without the flag, an error) goes the whole way below.
  if (action == RenameAction::Move && !makes_folders && !planned) tell_move(batch, source, target);
  if (action == RenameAction::Move && !makes_folders && !planned &&
      ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return renamed_with_identity(RenameOutcome::renamed(target.native()), action);
  }

  DiskLook disk;
  for (int attempt = 0;; ++attempt) {
    auto settled = settle_target(source, target, action, policy, batch, disk);
    if (auto* outcome = std::get_if<RenameOutcome>(&settled)) return std::move(*outcome);
    const Target& chosen = std::get<Target>(settled);
    if (!still_there(source, planned)) return RenameOutcome::failed(std::string(kMovedBefore));
    if (makes_folders) {
      if (const int err = fs_ops::make_dirs(chosen.path.parent_path()); err != 0) {
        return RenameOutcome::failed("couldn't create destination folder: " +
                                     base::sys_error_text(err));
      }
    }
    if (action == RenameAction::Move) tell_move(batch, source, chosen.path);
    ActResult acted = action == RenameAction::Move ? move_file(source, chosen)
                      : action == RenameAction::Copy
                          ? copy_file(source, chosen, control, group, item, batch)
                          : link_file(source, chosen, batch);
    if (auto* outcome = std::get_if<RenameOutcome>(&acted))
      return renamed_with_identity(std::move(*outcome), action);
    if (std::holds_alternative<Stopped>(acted)) return std::nullopt;
    if (std::holds_alternative<Deferred>(acted)) {
      *deferred = true;
      return std::nullopt;
    }
    if (attempt + 1 >= kRaceAttempts) return failed_errno(EEXIST);
  }
}

// A whole plan. Before its first file moves it decides what can be decided without touching
// anything (refused names, an item onto a file of the plan that stays) and orders the rest: an
// item whose target is another item's file goes after that item, so chains work (E01 -> E02
// while E02 -> E03), and a cycle (a swap) goes through a hidden temporary name beside the files.
// Results keep the plan's order. A dry batch takes every decision the same way, against the
// file system as the items before it would have left it, and touches nothing.
//
// A plan of many files costs what it must: each name is held once, by the plan itself (a folder
// number and a view of the item's own text), the indexes over them are sized once, a target's
// path is made when the item needs it, and an outcome that its status and target tell is kept
// as its status alone.
class Batch {
 public:
  Batch(const std::vector<RenamePlanItem>& items, RenameAction action, ConflictPolicy policy,
        const RunControl* control, const std::vector<std::string>* unnamed, bool dry,
        bool keep_results)
      : items_(items),
        action_(action),
        policy_(policy),
        control_(control),
        dry_(dry),
        keep_results_(keep_results),
        dry_look_(*this) {
    plan(unnamed);
    // While a cycle has a file aside, its items go on to the end whatever is asked: stopped
    // half-way, a file would stay under the hidden name.
    if (control_ != nullptr) steady_.partial_copy = control_->partial_copy;
    // Copies are flushed in groups, unless a signal handler would find only one of their files.
    if (action_ == RenameAction::Copy && !dry_ &&
        (control_ == nullptr || control_->partial_copy == nullptr ||
         control_->partial_group != nullptr)) {
      group_ = std::make_unique<CopyGroup>(control_ != nullptr ? control_->partial_group : nullptr,
                                           control_ != nullptr ? control_->partial_group_size : 0);
    }
  }

  // The results of the items reached, in the plan's order: every item's, unless the control
  // stopped the plan, which it may do between items (in the order they are carried out).
  [[nodiscard]] std::vector<RenameResult> run() {
    carry_all();
    std::vector<RenameResult> results;
    results.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (reached_[i]) results.push_back({items_[i].source, std::move(*results_[i])});
    }
    return results;
  }

  // Carries out every item (until stopped); the outcomes of those reached are then known.
  void carry_all() {
    reached_.assign(items_.size(), false);
    told_.assign(items_.size(), false);
    for (std::size_t i = 0; i < items_.size() && !stopped_; ++i) {
      if (done_[i]) {
        // Decided by the plan: reached when the plan's order gets to it.
        if (!told_[i]) tell(static_cast<int>(i));
      } else {
        run_from(i);
      }
    }
    close_group();
  }

  [[nodiscard]] RenameOutcome outcome(std::size_t i) {
    if (const auto it = kept_.find(static_cast<std::uint32_t>(i)); it != kept_.end())
      return it->second;
    if (status_[i] == code(RenameOutcome::Status::Renamed))
      return RenameOutcome::renamed(target_of(static_cast<int>(i)));
    return RenameOutcome::unchanged();
  }

  [[nodiscard]] Claim claim(const struct stat& entry, const struct stat* followed) const {
    if (made_.contains(id_of(entry))) return Claim::Made;
    if (followed == nullptr) return Claim::None;
    if (made_.contains(id_of(*followed))) return Claim::Made;
    if (held_.contains(id_of(*followed))) return Claim::Held;
    return Claim::None;
  }

  [[nodiscard]] bool wants_ahead() const {
    return control_ != nullptr && static_cast<bool>(control_->before_act);
  }
  void tell(ActAhead act) const {
    if (!wants_ahead()) return;
    act.index = static_cast<std::size_t>(acting_);
    control_->before_act(act);
  }

  // Whether an item still to run has this name as its target, so that numbering keeps off it.
  [[nodiscard]] bool reserved(const fs::path& candidate) {
    if (pending_.empty()) return false;
    const auto c = claims_->find(key_of(candidate.native(), fold_scratch_));
    return c && pending_[*c] > 0;
  }

 private:
  static constexpr int kNone = -1;
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

  static std::uint8_t code(RenameOutcome::Status status) {
    return static_cast<std::uint8_t>(1 + static_cast<int>(status));
  }
  [[nodiscard]] bool active(std::size_t i) const { return status_[i] == 0; }

  // What a dry batch believes is at a name that an item before has changed: what the checks
  // ask of an entry (lstat's) and of what it leads to (stat's).
  struct Believed {
    bool present = false;
    bool followed = false;
    mode_t entry_mode = 0, mode = 0;
    FileId entry_id, id;
    // Where set, the entry is the file at this item's source on disk, not read yet: most are
    // never asked about, and a dry batch of many files then reads each name once.
    int origin = kNone;
  };
  static void fill(struct stat& st, FileId id, mode_t mode) {
    st = {};
    st.st_dev = id.device;
    st.st_ino = id.inode;
    st.st_mode = mode;
  }

  // The file system as a dry batch's items have left it so far: names they changed are looked
  // up in what it believes, every other name on disk.
  class DryLook final : public Look {
   public:
    explicit DryLook(Batch& batch) : batch_(batch) {}
    bool lstat(const fs::path& path, struct stat& st) override {
      if (Believed* b = batch_.believed(path)) {
        batch_.resolve(*b);
        if (b->present) fill(st, b->entry_id, b->entry_mode);
        return b->present;
      }
      if (batch_.surely_absent(path)) return false;
      return disk_.lstat(path, st);
    }
    bool stat(const fs::path& path, struct stat& st) override {
      if (Believed* b = batch_.believed(path)) {
        batch_.resolve(*b);
        if (b->present && b->followed) fill(st, b->id, b->mode);
        return b->present && b->followed;
      }
      return disk_.stat(path, st);
    }
    bool same_entry(const fs::path& a, const fs::path& b) override {
      if (batch_.believed(a) == nullptr && batch_.believed(b) == nullptr)
        return disk_.same_entry(a, b);
      struct stat sa {
      }, sb{};
      return stat(a, sa) && stat(b, sb) && id_of(sa) == id_of(sb);
    }

   private:
    Batch& batch_;
    DiskLook disk_;
  };

  // The plan's names as its indexes read them: an item's target and its source.
  struct TargetKey {
    const Batch* batch;
    NameKey operator()(std::uint32_t i) const {
      return {batch->dst_folder_[i], batch->target_name(i)};
    }
  };
  struct SourceKey {
    const Batch* batch;
    NameKey operator()(std::uint32_t i) const {
      return {batch->src_folder_[i], batch->source_name(i)};
    }
  };
  [[nodiscard]] NameKey target_key(int i) const {
    return {dst_folder_[i], target_name(static_cast<std::uint32_t>(i))};
  }
  [[nodiscard]] NameKey source_key(int i) const {
    return {src_folder_[i], source_name(static_cast<std::uint32_t>(i))};
  }
  // Where an item's name lies in its own text: its length and the bytes after it (a source's
  // trailing "/"), or kSide where it is kept beside (folded to lower case, or too long for this).
  struct NameRef {
    std::uint16_t length = 0;
    std::uint16_t gap = 0;
  };
  static constexpr std::uint16_t kSide = 0xFFFF;
  [[nodiscard]] static std::string_view name_in(const std::string& owner, NameRef ref) {
    return std::string_view(owner).substr(owner.size() - ref.gap - ref.length, ref.length);
  }
  [[nodiscard]] std::string_view source_name(std::uint32_t i) const {
    if (src_ref_[i].length == kSide) return src_side_.find(i)->second;
    return name_in(items_[i].source, src_ref_[i]);
  }
  [[nodiscard]] std::string_view target_name(std::uint32_t i) const {
    if (dst_ref_[i].length == kSide) return dst_side_.find(i)->second;
    return name_in(items_[i].new_name, dst_ref_[i]);
  }
  // `name` as a part of `owner`, where it is one and the folder keeps case.
  static NameRef refer(const std::string& owner, std::string_view name, bool folded,
                       std::unordered_map<std::uint32_t, std::string>& side, std::uint32_t i) {
    const char* end = owner.data() + owner.size();
    if (!folded && name.data() >= owner.data() && name.data() + name.size() <= end &&
        name.size() < kSide &&
        static_cast<std::size_t>(end - (name.data() + name.size())) < kSide) {
      return {static_cast<std::uint16_t>(name.size()),
              static_cast<std::uint16_t>(end - (name.data() + name.size()))};
    }
    side.insert_or_assign(i, std::string(name));
    return {kSide, 0};
  }
  // Per item, the first claimant of its source's name as a target (kNoKey: none), found once.
  void source_claim_of() {
    if (!source_claim_.empty()) return;
    source_claim_.assign(items_.size(), kNoKey);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!has_source_key(i)) continue;
      if (const auto c = claims_->find(source_key(static_cast<int>(i)))) source_claim_[i] = *c;
    }
  }
  [[nodiscard]] int first_of(int i) const { return first_of_.empty() ? kNone : first_of_[i]; }
  [[nodiscard]] int parked_by(int i) const {
    const auto it = parked_by_.find(i);
    return it == parked_by_.end() ? kNone : it->second;
  }
  [[nodiscard]] bool has_source_key(std::size_t i) const {
    return !src_folder_.empty() && src_folder_[i] != kNoKey;
  }
  // The first item that claims the item's target.
  [[nodiscard]] std::uint32_t claimant_of(int i) const { return claimant_[i]; }

  // The item's target path, made in one buffer: valid until the next item's is asked for.
  const std::string& target_of(int i) {
    if (target_item_ != i) {
      target_item_ = i;
      target_text_.clear();
      const std::string& source = items_[i].source;
      std::string_view s = source;
      while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
      std::size_t slash = s.rfind('/');
      if (slash != std::string_view::npos) {
        while (slash > 0 && s[slash - 1] == '/') --slash;
        target_text_.assign(slash == 0 ? std::string_view("/") : s.substr(0, slash));
        if (target_text_.back() != '/') target_text_ += '/';
      }
      target_text_ += items_[i].new_name;
    }
    return target_text_;
  }

  void set_outcome(int i, RenameOutcome o) {
    status_[i] = code(o.status);
    const bool told = o.error.empty() && !o.made &&
                      (o.status == RenameOutcome::Status::Unchanged
                           ? o.path.empty()
                           : o.status == RenameOutcome::Status::Renamed && o.path == target_of(i));
    if (told) {
      kept_.erase(static_cast<std::uint32_t>(i));
    } else {
      kept_.insert_or_assign(static_cast<std::uint32_t>(i), std::move(o));
    }
  }

  void plan(const std::vector<std::string>* unnamed);
  void run_from(std::size_t first);
  void park(int p);
  void carry(int x);
  void finish(int p);
  void note_renamed(int x);
  RenameOutcome pretend(int x, const fs::path& source, const fs::path& target);
  Believed believed_now(const fs::path& path) {
    Believed b;
    if (const Believed* known = believed(path)) return *known;
    if (current_ != kNone && path.native() == items_[current_].source) {
      b.present = true;
      b.origin = current_;
      return b;
    }
    read_into(b, dry_look_, path);
    return b;
  }
  void resolve(Believed& b) {
    if (b.origin == kNone) return;
    const fs::path at(items_[b.origin].source);
    b.origin = kNone;
    read_into(b, disk_look_, at);
  }
  // What `look` shows at `path`: the entry itself, and where it is a link, what it leads to.
  static void read_into(Believed& b, Look& look, const fs::path& path) {
    struct stat st {};
    b.present = look.lstat(path, st);
    b.entry_id = id_of(st);
    b.entry_mode = st.st_mode;
    // Only a link leads elsewhere.
    b.followed = b.present && (!S_ISLNK(st.st_mode) || look.stat(path, st));
    b.id = id_of(st);
    b.mode = st.st_mode;
  }

  // A dry batch's beliefs: a word per name of the plan (an item's target, else an item's
  // source), and for other names (numbered ones) a small map. A word says "nothing believed",
  // "absent", "the file at this item's source, unread" or where the full belief is kept.
  static constexpr std::uint32_t kUnknown = 0, kAbsent = 1, kOrigin = 2, kFull = 0x80000000u;
  std::uint32_t* belief_word(const NameKey& key, bool create) {
    if (const auto c = claims_->find(key)) return &target_belief_[*c];
    if (const auto s = sources_->find(key)) return &source_belief_[*s];
    std::string flat(reinterpret_cast<const char*>(&key.folder), sizeof key.folder);
    flat += key.name;
    if (!create) {
      const auto it = other_beliefs_.find(flat);
      return it == other_beliefs_.end() ? nullptr : &it->second;
    }
    return &other_beliefs_[std::move(flat)];
  }
  // The words of the item's own names, found once by the plan.
  std::uint32_t& target_word(int x) { return target_belief_[claimant_[x]]; }
  std::uint32_t& source_word(int x) {
    const std::uint32_t at = source_slot_[x];
    return (at & kFull) != 0 ? source_belief_[at & ~kFull] : target_belief_[at];
  }
  std::uint32_t* word_for(const fs::path& path, bool create) {
    if (current_ != kNone) {
      if (path.native() == target_of(current_)) return &target_word(current_);
      if (has_source_key(current_) && path.native() == items_[current_].source)
        return &source_word(current_);
    }
    return belief_word(key_of(path.native(), fold_scratch_), create);
  }
  Believed* believed(const fs::path& path) {
    if (beliefs_ == 0) return nullptr;
    std::uint32_t* word = word_for(path, false);
    if (word == nullptr || *word == kUnknown) return nullptr;
    if (*word == kAbsent) {
      absent_ = Believed{};
      return &absent_;
    }
    if ((*word & kFull) == 0) {
      Believed b;
      b.present = true;
      b.origin = static_cast<int>(*word - kOrigin);
      full_beliefs_.push_back(b);
      *word = kFull | static_cast<std::uint32_t>(full_beliefs_.size() - 1);
    }
    return &full_beliefs_[*word & ~kFull];
  }
  // Dry batches: whether nothing is at `path` on disk, told by one listing of its folder (a
  // folder that isn't there has nothing), not by a look at each name. A folder that can't be
  // listed, or is asked about again after another one, has each name looked up instead.
  bool surely_absent(const fs::path& path) {
    const NameKey key = current_ != kNone && path.native() == target_of(current_)
                            ? target_key(current_)
                            : key_of(path.native(), fold_scratch_);
    if (key.folder != listed_folder_) {
      if (listing_.size() < resolved_texts_.size()) listing_.resize(resolved_texts_.size(), 0);
      std::uint8_t& state = listing_[key.folder];
      if (state != 0) {
        state = 2;
        return false;
      }
      state = 1;
      if (!list_folder(key.folder)) {
        state = 2;
        return false;
      }
      listed_folder_ = key.folder;
    }
    return !std::binary_search(listed_names_.begin(), listed_names_.end(),
                               std::hash<std::string_view>()(key.name));
  }
  bool list_folder(std::uint32_t folder) {
    listed_names_.clear();
    listed_folder_ = kNoKey;
    DIR* dir = ::opendir(resolved_texts_[folder].c_str());
    if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR;
    const bool fold = folder_ignores_case_[folder];
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      listed_names_.push_back(fold ? std::hash<std::string>()(text::to_lower(name))
                                   : std::hash<std::string_view>()(name));
    }
    ::closedir(dir);
    std::sort(listed_names_.begin(), listed_names_.end());
    return true;
  }
  void believe(std::uint32_t& word, const Believed& b) {
    ++beliefs_;
    if (b.origin != kNone) {
      word = kOrigin + static_cast<std::uint32_t>(b.origin);
    } else if (!b.present) {
      word = kAbsent;
    } else {
      full_beliefs_.push_back(b);
      word = kFull | static_cast<std::uint32_t>(full_beliefs_.size() - 1);
    }
  }
  [[nodiscard]] Look& look() {
    if (dry_) return dry_look_;
    return disk_look_;
  }
  // An item is told of in its turn: after the copies before it that wait for their group.
  void tell(int x) {
    told_[x] = true;
    if (group_ && !group_->empty()) {
      group_->add_decided(x);
    } else {
      reach(x);
    }
  }
  void close_group();
  void publish(CopyGroup::Entry& e);
  void reach(int x) {
    reached_[x] = true;
    if (control_ != nullptr || keep_results_) {
      RenameResult result{items_[x].source, outcome(static_cast<std::size_t>(x))};
      if (control_ != nullptr) {
        if (control_->on_carried_out) control_->on_carried_out(static_cast<std::size_t>(x), result);
        if (control_->on_result) control_->on_result(result);
      }
      if (keep_results_) results_[x] = std::move(result.outcome);
    }
    // Told now: what remains is what later items ask of it, its status (and a skip's path).
    const auto it = kept_.find(static_cast<std::uint32_t>(x));
    if (it != kept_.end() && it->second.status == RenameOutcome::Status::Renamed &&
        it->second.path == target_of(x)) {
      kept_.erase(it);
    }
  }
  [[nodiscard]] bool stop_asked() const {
    return control_ != nullptr && control_->stop_requested && control_->stop_requested();
  }
  // The control an act runs under: nothing stops it while a cycle has a file aside.
  [[nodiscard]] const RunControl* act_control() const {
    return open_cycle_ != kNone ? &steady_ : control_;
  }
  [[nodiscard]] std::optional<FileId> planned_of(int i) const {
    const auto it = planned_.find(i);
    if (it == planned_.end()) return std::nullopt;
    return it->second;
  }

  // A name as the plan compares names: its folder (by identity: links, "." and ".." resolved),
  // then the name, in lower case where the folder ignores case (then in `fold`). Taken apart as
  // text: a path object would split itself into components for each of them.
  // `present`: the name is known to be there, which tells cheaply whether its folder ignores case.
  NameKey key_of(std::string_view path, std::string& fold, bool* folded = nullptr,
                 bool present = false) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view folder = ".";
    if (slash == 0) folder = "/";
    if (slash != std::string_view::npos && slash > 0) folder = path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const Folder& f = resolved_folder(folder, present ? name : std::string_view());
    if (folded != nullptr) *folded = f.ignores_case;
    if (!f.ignores_case) return {f.id, name};
    fold = text::to_lower(name);
    return {f.id, fold};
  }
  // The same for a path that outlives the batch: a folded name is kept here.
  NameKey lasting_key_of(std::string_view path, bool present = false) {
    bool folded = false;
    NameKey key = key_of(path, fold_scratch_, &folded, present);
    if (folded) key.name = folded_.emplace_back(fold_scratch_);
    return key;
  }
  struct Folder {
    std::uint32_t id = 0;
    bool ignores_case = false;
  };
  const Folder& resolved_folder(std::string_view folder, std::string_view entry) {
    // Items come folder by folder: the last one answers most.
    if (last_folder_ != nullptr && folder == last_folder_text_) return *last_folder_;
    const Folder& f = find_folder(std::string(folder), entry);
    last_folder_text_.assign(folder);
    last_folder_ = &f;
    return f;
  }
  // A folder is known by what it is (its device and inode: links, "." and ".." alike), one
  // that isn't there yet by its nearest existing ancestor and the rest of its path.
  const Folder& find_folder(const std::string& folder, std::string_view entry) {
    if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
    Folder f;
    std::string identity, text;
    struct stat st {};
    std::optional<std::uint32_t> up;
    if (::stat(folder.c_str(), &st) == 0) {
      identity.assign("=");
      identity.append(reinterpret_cast<const char*>(&st.st_dev), sizeof st.st_dev);
      identity.append(reinterpret_cast<const char*>(&st.st_ino), sizeof st.st_ino);
      text = folder;
    } else {
      const fs::path p(folder);
      if (p.has_parent_path() && p.parent_path() != p) {
        const Folder parent = find_folder(p.parent_path().native(), {});
        up = parent.id;
        f.ignores_case = parent.ignores_case;
        identity.assign("+");
        identity.append(reinterpret_cast<const char*>(&parent.id), sizeof parent.id);
        identity += p.filename().native();
        text = resolved_texts_[parent.id] + '/' + p.filename().native();
      } else {
        identity = "/" + folder;
        text = folder;
      }
    }
    // Two spellings of one folder are one folder.
    const auto [at, added] = folder_ids_.emplace(
        std::move(identity), static_cast<std::uint32_t>(resolved_texts_.size()));
    if (added) {
      if (!up && S_ISDIR(st.st_mode)) f.ignores_case = ignores_case(text, entry);
      resolved_texts_.push_back(std::move(text));
      folder_ignores_case_.push_back(f.ignores_case);
    }
    f.id = at->second;
    f.ignores_case = folder_ignores_case_[f.id];
    return folders_.emplace(folder, f).first->second;
  }
  static bool ignores_case(const std::string& folder, std::string_view entry);

  void hold(const std::optional<FileId>& id, int change) {
    if (!id) return;
    if (change > 0) {
      ++held_count_[*id];
      held_.insert(*id);
    } else if (--held_count_[*id] <= 0) {
      held_.erase(*id);
    }
  }

  const std::vector<RenamePlanItem>& items_;
  RenameAction action_;
  ConflictPolicy policy_;
  const RunControl* control_;
  bool dry_;
  bool keep_results_;
  DiskLook disk_look_;
  DryLook dry_look_;
  RunControl steady_;
  bool stopped_ = false;
  int open_cycle_ = kNone;  // the cycle's item whose file is aside
  std::vector<bool> reached_;
  std::vector<bool> told_;
  std::unique_ptr<CopyGroup> group_;  // copies only
  std::vector<std::uint8_t> status_;  // 0 while undecided, else code(status)
  // Outcomes that the status and the target don't tell: failures, skips, numbered names, and
  // until the item is told of, what its act left at the target.
  std::unordered_map<std::uint32_t, RenameOutcome> kept_;
  std::vector<std::optional<RenameOutcome>> results_;  // where the caller wants the outcomes
  // Each item's names: its source (where a rule asks for it) and its target, a folder number
  // and where the name's bytes lie in the plan's own text.
  std::vector<std::uint32_t> src_folder_, dst_folder_;
  std::vector<NameRef> src_ref_, dst_ref_;
  std::unordered_map<std::uint32_t, std::string> src_side_, dst_side_;
  std::deque<std::string> folded_;  // folded names of files collected without a name
  std::string fold_scratch_;
  std::optional<NameIndex<TargetKey>> claims_;   // the first item onto each target
  std::optional<NameIndex<SourceKey>> sources_;  // the first item from each source
  std::string target_text_;
  int target_item_ = kNone;
  // Override only: the file found at each source.
  std::vector<std::optional<FileId>> source_ids_;
  // The file found at the source, for a move whose source name the batch itself may have
  // given to another file by the time it runs, or that another item moves too.
  std::unordered_map<int, FileId> planned_;
  std::vector<int> pred_;                   // the item that must be done first
  std::vector<int> first_of_;               // override: the earlier item given the same name
  std::unordered_map<int, int> parked_by_;  // the cycle's item to move aside just before one
  std::unordered_map<int, fs::path> parked_at_;
  std::vector<bool> done_;
  std::unordered_set<FileId, FileIdHash> made_, held_;
  std::unordered_map<FileId, int, FileIdHash> held_count_;
  // Auto-number only: per first claimant, the items onto its name still to run.
  std::vector<std::uint32_t> pending_;
  std::unordered_map<std::string, Folder> folders_;            // by the text items give
  std::unordered_map<std::string, std::uint32_t> folder_ids_;  // by identity
  std::vector<std::string> resolved_texts_;  // each folder's first spelling, to list it
  std::vector<bool> folder_ignores_case_;
  std::string last_folder_text_;
  const Folder* last_folder_ = nullptr;
  // Dry batches only: what the items so far have left at the names they changed, and where a
  // cycle's file waits.
  std::vector<std::uint32_t> target_belief_, source_belief_;
  std::vector<std::uint32_t> claimant_;      // each item's target's first claimant (if active)
  std::vector<std::uint32_t> source_slot_;   // where each item's source is believed
  std::vector<std::uint32_t> source_claim_;  // while planning
  std::uint32_t listed_folder_ = kNoKey;
  std::vector<std::uint64_t> listed_names_;  // its names' hashes, sorted
  std::vector<std::uint8_t> listing_;        // per folder: 0 not listed, 1 listed, 2 each name
  std::unordered_map<std::string, std::uint32_t> other_beliefs_;
  std::deque<Believed> full_beliefs_;
  Believed absent_;
  std::size_t beliefs_ = 0;
  std::unordered_map<int, Believed> parked_file_;
  int current_ = kNone;  // dry batches: the item being carried out
  int acting_ = kNone;   // the item whose act is in hand
  ino_t next_made_ = 1;
};
std::variant<Target, RenameOutcome> settle_target(const fs::path& source, const fs::path& target,
                                                  RenameAction action, ConflictPolicy policy,
                                                  Batch* batch, Look& look) {
  // Any entry counts, a link that leads nowhere too: nothing is ever written through a link.
  struct stat entry {};
  if (!look.lstat(target, entry)) return Target{target, Mode::Create};
  struct stat st {};
  const bool followed = look.stat(target, st);
  if (followed && look.same_entry(source, target)) return Target{target, Mode::SameFile};
  switch (policy) {
    case ConflictPolicy::Skip:
      return RenameOutcome::skipped_conflict(target.native());
    case ConflictPolicy::AutoNumber:
      for (int n = 1; n <= kAutoNumberLimit; ++n) {
        fs::path candidate = numbered(target, n);
        struct stat taken {};
        if (!look.lstat(candidate, taken) && !(batch && batch->reserved(candidate)))
          return Target{std::move(candidate), Mode::Create};
      }
      return RenameOutcome::failed("couldn't find a free auto-numbered name (tried up to 999)");
    case ConflictPolicy::Override: {
      if (action == RenameAction::Move && followed) {
        // Renaming a file over another name of itself does nothing at all and says it worked.
        struct stat own {};
        if (look.stat(source, own) && id_of(own) == id_of(st))
          return RenameOutcome::failed(std::string(kSameFile));
      }
      switch (batch ? batch->claim(entry, followed ? &st : nullptr) : Claim::None) {
        case Claim::Made:
          return RenameOutcome::failed(std::string(kTakenInBatch));
        case Claim::Held:
          return RenameOutcome::failed(std::string(kHeldInBatch));
        case Claim::None:
          break;
      }
      if (followed && S_ISDIR(st.st_mode)) return RenameOutcome::skipped_conflict(target.native());
      return Target{target, Mode::Replace};
    }
  }
  return RenameOutcome::failed("unknown conflict policy");
}

void Batch::plan(const std::vector<std::string>* unnamed) {
  const std::size_t n = items_.size();
  const bool override = policy_ == ConflictPolicy::Override;
  const bool move = action_ == RenameAction::Move;
  status_.assign(n, 0);
  dst_folder_.assign(n, kNoKey);
  dst_ref_.assign(n, NameRef{});
  pred_.assign(n, kNone);
  if (override) first_of_.assign(n, kNone);
  done_.assign(n, false);
  if (keep_results_) results_.assign(n, std::nullopt);

  // The names of the plan's own files: a move's to order its items and to know which files the
  // batch may itself replace at their names; override's to keep every file of the plan that
  // stays where it is; a dry batch's to believe what is at them. Each is there (mostly), which
  // tells cheaply whether its folder ignores case.
  if (move || override || dry_) {
    src_folder_.assign(n, kNoKey);
    src_ref_.assign(n, NameRef{});
    for (std::size_t i = 0; i < n; ++i) {
      if (has_nul(items_[i].source)) continue;
      bool folded = false;
      const NameKey key = key_of(items_[i].source, fold_scratch_, &folded, true);
      src_folder_[i] = key.folder;
      src_ref_[i] =
          refer(items_[i].source, key.name, folded, src_side_, static_cast<std::uint32_t>(i));
    }
  }
  NameLimit limit;
  for (std::size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(i);
    auto checked = check_item(items_[i].source, items_[i].new_name, limit);
    if (auto* outcome = std::get_if<RenameOutcome>(&checked)) {
      set_outcome(x, std::move(*outcome));
      continue;
    }
    bool folded = false;
    const NameKey key = key_of(std::get<std::string>(checked), fold_scratch_, &folded);
    dst_folder_[i] = key.folder;
    // The target's name is the end of the new name: the plan's own bytes.
    const std::string& new_name = items_[i].new_name;
    dst_ref_[i] = refer(
        new_name,
        folded ? key.name : std::string_view(new_name).substr(new_name.size() - key.name.size()),
        folded, dst_side_, static_cast<std::uint32_t>(i));
  }

  // Files that must stay where they are until their own item moves them (a move's), or for the
  // whole batch (a copy's and a link's source, and the files the caller collected but could not
  // name): override replaces none of them while it is still there.
  if (override) {
    source_ids_.assign(n, std::nullopt);
    held_.reserve(n);
    held_count_.reserve(n);
    made_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!has_source_key(i)) continue;
      struct stat st {};
      if (::stat(items_[i].source.c_str(), &st) == 0) source_ids_[i] = id_of(st);
      hold(source_ids_[i], +1);
    }
    if (unnamed != nullptr) {
      for (const auto& file : *unnamed) {
        struct stat st {};
        if (!has_nul(file) && ::stat(file.c_str(), &st) == 0) hold(id_of(st), +1);
      }
    }
  }

  // The first item of the plan with a name takes it; a later one goes after it and meets its
  // file (skip, auto-number) or, under override, fails.
  claims_.emplace(n, TargetKey{this});
  claimant_.assign(n, 0);
  std::vector<bool> later_of_two(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!active(i)) continue;
    const std::uint32_t first = claims_->insert(static_cast<std::uint32_t>(i));
    claimant_[i] = first;
    if (first == i) continue;
    later_of_two[i] = true;
    pred_[i] = static_cast<int>(first);
    if (override) first_of_[i] = static_cast<int>(first);
  }
  // The first item from each source; another from it makes the file one that two items move.
  sources_.emplace(src_folder_.empty() ? 0 : n, SourceKey{this});
  std::vector<bool> shared_source(move ? n : 0, false);
  // A dry batch believes a source under the word of its first item, unless a target has it.
  if (dry_) source_slot_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_source_key(i)) continue;
    const std::uint32_t first = sources_->insert(static_cast<std::uint32_t>(i));
    if (dry_) source_slot_[i] = kFull | first;
    if (first != i && move) shared_source[i] = shared_source[first] = true;
  }

  // Under override, an item onto a file of the plan that stays where it is can't be done: its
  // item refused, already in place, itself not done or the later of two; every source of a copy
  // or a link; a file collected without a name. Only the first item onto a name aims at its
  // file: the later ones are told by the first.
  if (override) {
    std::vector<std::pair<int, NameKey>> staying;
    for (std::size_t i = 0; i < n; ++i) {
      if (has_source_key(i) && (!active(i) || first_of(static_cast<int>(i)) != kNone || !move))
        staying.emplace_back(static_cast<int>(i), source_key(static_cast<int>(i)));
    }
    if (unnamed != nullptr) {
      for (const auto& file : *unnamed) {
        if (!has_nul(file)) staying.emplace_back(kNone, lasting_key_of(file));
      }
    }
    while (!staying.empty()) {
      const auto [s, key] = staying.back();
      staying.pop_back();
      const auto aiming = claims_->find(key);
      if (!aiming) continue;
      const int i = static_cast<int>(*aiming);
      if (i == s || !active(i)) continue;
      set_outcome(i, RenameOutcome::failed(std::string(kHeldInBatch)));
      if (move) staying.emplace_back(i, source_key(i));
    }
  }

  if (move) {
    // An item onto the current name of another item that moves it away goes after that item.
    // The first item from a name that moves its file; the first item from it at all, unless
    // some item is decided already.
    bool all_move = true;
    for (std::size_t i = 0; i < n && all_move; ++i) all_move = !has_source_key(i) || active(i);
    std::optional<NameIndex<SourceKey>> own_movers;
    if (!all_move) {
      own_movers.emplace(n, SourceKey{this});
      for (std::size_t i = 0; i < n; ++i) {
        if (has_source_key(i) && active(i)) own_movers->insert(static_cast<std::uint32_t>(i));
      }
    }
    const NameIndex<SourceKey>& mover = own_movers ? *own_movers : *sources_;
    for (std::size_t i = 0; i < n; ++i) {
      if (!active(i) || later_of_two[i]) continue;
      const auto m = mover.find(target_key(static_cast<int>(i)));
      if (m && *m != i) pred_[i] = static_cast<int>(*m);
    }
    // An item whose source name another item of the batch may take, or that another item also
    // moves, acts only on the file found there now. A name is marked at its first claimant.
    std::vector<bool> targeted(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      if (active(i)) targeted[later_of_two[i] ? static_cast<std::size_t>(pred_[i]) : i] = true;
    }
    source_claim_of();
    for (std::size_t i = 0; i < n; ++i) {
      if (!active(i) || !has_source_key(i)) continue;
      if (!shared_source[i]) {
        const std::uint32_t c = source_claim_[i];
        if (c == kNoKey || !targeted[c]) continue;
      }
      struct stat st {};
      if (::lstat(items_[i].source.c_str(), &st) == 0)
        planned_.emplace(static_cast<int>(i), id_of(st));
    }
  }

  // Each item waits for at most one other, so the waits form chains that may end in a cycle.
  // A cycle of moves is broken at its first item, which is moved aside just before the item
  // that needs its name; a cycle through a later item of two is broken at that item.
  std::vector<std::uint8_t> state(n, 0);  // 0 not seen, 1 on the walk, 2 settled
  std::vector<int> walk;
  for (std::size_t start = 0; start < n; ++start) {
    walk.clear();
    int x = static_cast<int>(start);
    while (x != kNone && state[x] == 0 && active(x)) {
      state[x] = 1;
      walk.push_back(x);
      x = pred_[x];
    }
    if (x != kNone && state[x] == 1) {
      const auto from = std::find(walk.begin(), walk.end(), x);
      std::vector<int> cycle(from, walk.end());
      const auto later =
          std::find_if(cycle.begin(), cycle.end(), [&](int c) { return later_of_two[c]; });
      if (later != cycle.end()) {
        pred_[*later] = kNone;
      } else {
        const int p = *std::min_element(cycle.begin(), cycle.end());
        const int q =
            *std::find_if(cycle.begin(), cycle.end(), [&](int c) { return pred_[c] == p; });
        pred_[q] = kNone;
        parked_by_[q] = p;
      }
    }
    for (const int w : walk) state[w] = 2;
  }

  if (policy_ == ConflictPolicy::AutoNumber) pending_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!active(i)) {
      done_[i] = true;
    } else if (!pending_.empty()) {
      ++pending_[claimant_of(static_cast<int>(i))];
    }
  }
  if (dry_) {
    target_belief_.assign(n, kUnknown);
    source_belief_.assign(n, kUnknown);
    source_claim_of();
    for (std::size_t i = 0; i < n; ++i) {
      // A source that is also a target is believed under the target's word, as any lookup finds.
      if (has_source_key(i) && source_claim_[i] != kNoKey) source_slot_[i] = source_claim_[i];
    }
  }
  source_claim_ = {};
}

void Batch::run_from(std::size_t first) {
  std::vector<int> chain;
  for (int x = static_cast<int>(first); x != kNone && !done_[x]; x = pred_[x]) chain.push_back(x);
  if (chain.empty()) return;
  // A chain into a cycle: the cycle goes first and whole, so that its file is aside only
  // briefly.
  const int p = parked_by(chain.back());
  if (p != kNone && !done_[p] && std::find(chain.begin(), chain.end(), p) == chain.end()) {
    run_from(static_cast<std::size_t>(p));
    run_from(first);
    return;
  }
  for (auto it = chain.rbegin(); it != chain.rend() && !stopped_; ++it) {
    if (open_cycle_ == kNone && stop_asked()) {
      stopped_ = true;
      return;
    }
    if (const int q = parked_by(*it); q != kNone) park(q);
    // An item that waits for another meets what that one left at the name.
    if (group_ && pred_[*it] != kNone) close_group();
    if (!stopped_) carry(*it);
  }
}

// Moves a cycle's first file to a hidden, unique name beside its target, which frees its name
// for the item that needs it; finish() then gives it its target.
void Batch::park(int p) {
  if (!active(p) || parked_at_.contains(p)) return;
  const fs::path source(items_[p].source);
  const std::optional<FileId> planned = planned_of(p);
  if (dry_) {
    struct stat st {};
    if (planned && !(dry_look_.lstat(source, st) && id_of(st) == *planned)) {
      set_outcome(p, RenameOutcome::failed(std::string(kMovedBefore)));
      return;
    }
    parked_file_[p] = believed_now(source);
    believe(source_word(p), Believed{});
    parked_at_.emplace(p, fs::path(target_of(p)));
    open_cycle_ = p;
    return;
  }
  if (!still_there(source, planned)) {
    set_outcome(p, RenameOutcome::failed(std::string(kMovedBefore)));
    return;
  }
  fs_ops::TempFile temp;
  if (const int err = fs_ops::create_temp_beside(fs::path(target_of(p)), 0600, temp); err != 0) {
    set_outcome(p, failed_errno(err));
    return;
  }
  ::close(temp.fd);
  acting_ = p;
  tell_move(this, source, temp.path);
  if (::rename(source.c_str(), temp.path.c_str()) != 0) {
    set_outcome(p, failed_errno(errno));
    ::unlink(temp.path.c_str());
    return;
  }
  // The journal learns where the file waits, so that a crash before finish() still finds it.
  if (control_ != nullptr && control_->on_carried_out) {
    RenameOutcome aside =
        renamed_with_identity(RenameOutcome::renamed(temp.path.native()), action_);
    control_->on_carried_out(static_cast<std::size_t>(p), {items_[p].source, std::move(aside)});
  }
  parked_at_.emplace(p, std::move(temp.path));
  open_cycle_ = p;
}

void Batch::carry(int x) {
  done_[x] = true;
  acting_ = x;
  if (active(x)) {
    if (first_of(x) != kNone) {
      // Override never replaces what another item of the batch was given: the name is that
      // item's, whether it took it or not.
      const int first = first_of_[x];
      if (status_[first] == code(RenameOutcome::Status::SkippedConflict)) {
        set_outcome(x, outcome(static_cast<std::size_t>(first)));  // a folder has the name
      } else {
        set_outcome(x, RenameOutcome::failed(status_[first] == code(RenameOutcome::Status::Failed)
                                                 ? std::string(kGivenInBatch)
                                                 : std::string(kTakenInBatch)));
      }
    } else if (parked_at_.contains(x)) {
      finish(x);
      open_cycle_ = kNone;
    } else if (dry_) {
      set_outcome(x, pretend(x, fs::path(items_[x].source), fs::path(target_of(x))));
    } else {
      bool deferred = false;
      auto outcome = carry_out(items_[x].source, fs::path(target_of(x)),
                               items_[x].new_name.find('/') != std::string::npos, action_, policy_,
                               this, act_control(), planned_of(x), group_.get(), x, &deferred);
      if (deferred) {
        // Written under its temporary name: it takes its name with its group.
        told_[x] = true;
        if (!pending_.empty()) --pending_[claimant_of(x)];
        if (group_->full() || group_->entries().back().flushed) close_group();
        return;
      }
      if (!outcome) {
        // A copy stopped part-way (its partial file is gone): not tried, and the plan ends.
        stopped_ = true;
        return;
      }
      set_outcome(x, std::move(*outcome));
    }
    if (status_[x] == code(RenameOutcome::Status::Renamed)) note_renamed(x);
  }
  if (!pending_.empty()) --pending_[claimant_of(x)];
  tell(x);
}

// What carry_out would do, done to what the dry batch believes.
RenameOutcome Batch::pretend(int x, const fs::path& source, const fs::path& target) {
  current_ = x;
  const struct Done {
    int& current;
    ~Done() { current = kNone; }
  } done{current_};
  auto settled = settle_target(source, target, action_, policy_, this, dry_look_);
  if (auto* outcome = std::get_if<RenameOutcome>(&settled)) return std::move(*outcome);
  const Target& chosen = std::get<Target>(settled);
  // A cycle's file set aside has left its name already, which another file may have taken.
  const bool parked = parked_file_.contains(x);
  Believed from = parked ? parked_file_[x] : believed_now(source);
  // Still the file on disk at its source: the one the plan found there.
  const bool untouched = from.origin == x;
  const std::optional<FileId> planned = planned_of(x);
  if (!parked && planned && !untouched) {
    resolve(from);
    if (!(from.present && from.entry_id == *planned))
      return RenameOutcome::failed(std::string(kMovedBefore));
  }
  // A move carries its file on unread; the rest ask what it is.
  if (action_ != RenameAction::Move || chosen.mode == Mode::SameFile) resolve(from);
  if (!from.present) return failed_errno(ENOENT);
  Believed made;
  made.present = true;
  switch (action_) {
    case RenameAction::Move:
      if (chosen.mode == Mode::SameFile && S_ISLNK(from.entry_mode))
        return RenameOutcome::failed("the source is a symbolic link to the target");
      if (!parked) believe(source_word(x), Believed{});
      made = from;
      break;
    case RenameAction::Copy: {
      if (!from.followed || !S_ISREG(from.mode)) {
        return from.followed ? RenameOutcome::failed(
                                   "the source path is neither a regular file "
                                   "nor a symlink to a regular file")
                             : failed_errno(ENOENT);
      }
      if (chosen.mode == Mode::SameFile) return RenameOutcome::unchanged();
      struct stat there {};
      if (chosen.mode == Mode::Replace && dry_look_.stat(chosen.path, there) &&
          id_of(there) == from.id) {
        return RenameOutcome::unchanged();
      }
      made.entry_id = made.id = {static_cast<dev_t>(-1), next_made_++};
      made.entry_mode = made.mode = from.mode;
      made.followed = true;
      break;
    }
    case RenameAction::Symlink:
      if (chosen.mode == Mode::SameFile) return failed_errno(EEXIST);
      made.entry_id = {static_cast<dev_t>(-1), next_made_++};
      made.entry_mode = S_IFLNK | 0777;
      made.followed = from.followed;
      made.id = from.id;
      made.mode = from.mode;
      break;
  }
  believe(chosen.path.native() == target.native()
              ? target_word(x)
              : *belief_word(key_of(chosen.path.native(), fold_scratch_), true),
          made);
  return RenameOutcome::renamed(chosen.path.native());
}

void Batch::finish(int p) {
  const fs::path target(target_of(p));
  if (dry_) {
    RenameOutcome outcome = pretend(p, fs::path(items_[p].source), target);
    if (outcome.status != RenameOutcome::Status::Renamed) believe(source_word(p), parked_file_[p]);
    set_outcome(p, std::move(outcome));
    return;
  }
  const fs::path temp = parked_at_.at(p);
  // A move is never stopped part-way.
  RenameOutcome outcome = *carry_out(temp, target, false, action_, policy_, this, &steady_);
  if (outcome.status == RenameOutcome::Status::Renamed) {
    set_outcome(p, std::move(outcome));
    return;
  }
  // The target stayed taken (the item that was to free it didn't): the file goes back.
  const fs::path own(items_[p].source);
  tell_move(this, temp, own);
  if (fs_ops::rename_no_replace(temp, own) == 0) {
    set_outcome(p, std::move(outcome));
    return;
  }
  // Its own name has been taken by the cycle meanwhile: it keeps a free name beside it, never
  // the hidden one.
  const std::string reason = outcome.status == RenameOutcome::Status::Failed
                                 ? outcome.error
                                 : std::string("the target already exists");
  for (int n = 1; n <= kAutoNumberLimit; ++n) {
    const fs::path kept = numbered(own, n);
    if (fs_ops::entry_exists(kept)) continue;
    tell_move(this, temp, kept);
    if (fs_ops::rename_no_replace(temp, kept) == 0) {
      set_outcome(p, RenameOutcome::failed(fmt::format(
                         "{}; its own name was taken meanwhile, so the file is now at {}", reason,
                         lossy_utf8(kept.native()))));
      return;
    }
  }
  set_outcome(p, RenameOutcome::failed(
                     fmt::format("{}; the file is at {}", reason, lossy_utf8(temp.native()))));
}

// Flushes the group's file systems, then gives each copy its name in turn. A stop asked for
// before that removes every temporary file of the group: those copies count as not tried.
void Batch::close_group() {
  if (!group_ || group_->empty()) return;
  const bool stop = stopped_ || stop_asked();
  const auto flushed = stop ? std::vector<std::pair<dev_t, int>>() : group_->flush();
  for (CopyGroup::Entry& e : group_->entries()) {
    if (e.decided) {
      reach(e.item);
      continue;
    }
    acting_ = e.item;
    if (stop) {
      ::unlink(group_->temp(e).c_str());
      group_->let_go(e);
      stopped_ = true;
      continue;
    }
    int err = 0;
    if (!e.flushed) {
      for (const auto& [dev, answer] : flushed) {
        if (dev == e.written.st_dev) err = answer;
      }
    }
    if (err != 0) {
      // Which file's data the error hit is not told: none of the device's copies takes its name.
      ::unlink(group_->temp(e).c_str());
      group_->let_go(e);
      set_outcome(e.item, failed_errno(err));
    } else {
      publish(e);
    }
    reach(e.item);
  }
  group_->clear();
}

// Gives a flushed copy its name. Something that appeared there since its check is settled
// again, as a copy flushed alone would meet it: skipped, the next free number, or replaced.
void Batch::publish(CopyGroup::Entry& e) {
  const fs::path temp(group_->temp(e));
  const auto done = [&](RenameOutcome outcome) {
    group_->let_go(e);
    set_outcome(e.item, std::move(outcome));
    if (status_[e.item] == code(RenameOutcome::Status::Renamed)) note_renamed(e.item);
  };
  DiskLook disk;
  for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
    const int err = e.target.mode == Mode::Create ? publish_no_replace(temp, e.target.path)
                    : ::rename(temp.c_str(), e.target.path.c_str()) == 0 ? 0
                                                                         : errno;
    if (err == 0) {
      RenameOutcome renamed = RenameOutcome::renamed(e.target.path.native());
      renamed.made = identity_from(e.written, RenameAction::Copy);
      return done(std::move(renamed));
    }
    if (err != EEXIST || e.target.mode != Mode::Create) {
      ::unlink(temp.c_str());
      return done(failed_errno(err));
    }
    auto settled =
        settle_target(e.source, fs::path(target_of(e.item)), action_, policy_, this, disk);
    if (auto* outcome = std::get_if<RenameOutcome>(&settled)) {
      ::unlink(temp.c_str());
      return done(std::move(*outcome));
    }
    e.target = std::get<Target>(settled);
    if (wants_ahead() && e.target.mode != Mode::SameFile) {
      // The journal learns the name the copy now takes.
      ActAhead act;
      act.kind = ActAhead::Kind::Copy;
      act.from = e.source.native();
      act.to = temp.native();
      act.target = e.target.path.native();
      act.device = static_cast<std::uint64_t>(e.written.st_dev);
      act.inode = static_cast<std::uint64_t>(e.written.st_ino);
      tell(act);
    }
    // Never the source's own file (a link to it, another hard link of it).
    struct stat there {};
    struct stat own {};
    if (e.target.mode == Mode::SameFile ||
        (e.target.mode == Mode::Replace && ::stat(e.target.path.c_str(), &there) == 0 &&
         ::stat(e.source.c_str(), &own) == 0 && there.st_dev == own.st_dev &&
         there.st_ino == own.st_ino)) {
      ::unlink(temp.c_str());
      return done(RenameOutcome::unchanged());
    }
  }
  ::unlink(temp.c_str());
  done(failed_errno(EEXIST));
}

void Batch::note_renamed(int x) {
  if (policy_ != ConflictPolicy::Override) return;  // only override asks what the plan made
  const RenameOutcome o = outcome(static_cast<std::size_t>(x));
  const fs::path at(o.path);
  struct stat st {};
  if (look().lstat(at, st)) made_.insert(id_of(st));
  if (o.made) made_.insert({static_cast<dev_t>(o.made->device), static_cast<ino_t>(o.made->inode)});
  if (action_ == RenameAction::Move) hold(source_ids_[x], -1);
}
// Whether names in `folder` that differ only in case are one name: one of its entries looked up
// in the other case gives that entry. A drive that gives each spelling its own inode number
// (exFAT and FAT through FUSE) is told by the listing: no entry is spelled so.
bool Batch::ignores_case(const std::string& folder, std::string_view entry) {
  const std::string base = folder == "/" ? folder : folder + '/';
  // A name known to be there, looked up in the other case: mostly nothing is, and that tells.
  if (!entry.empty() && entry != "." && entry != "..") {
    std::string other(entry);
    for (char& c : other) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    struct stat own {};
    struct stat st {};
    if (other != entry && ::lstat((base + std::string(entry)).c_str(), &own) == 0) {
      if (::lstat((base + other).c_str(), &st) != 0) return false;
      if (id_of(own) == id_of(st)) return true;
    }
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::string probe, flipped;
  std::optional<bool> answer;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!probe.empty()) {
      if (name == flipped) {
        answer = false;
        break;
      }
      continue;
    }
    std::string other(name);
    for (char& c : other) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (other == name) continue;
    struct stat own {};
    struct stat st {};
    if (::lstat((base + other).c_str(), &st) != 0) {
      answer = false;
      break;
    }
    if (::lstat((base + std::string(name)).c_str(), &own) == 0 && id_of(own) == id_of(st)) {
      answer = true;
      break;
    }
    // Either another file of that spelling or a drive without stable inode numbers: the rest
    // of the listing tells.
    probe = name;
    flipped = std::move(other);
  }
  ::closedir(dir);
  return answer.value_or(!probe.empty());
}

void tell_ahead(Batch* batch, ActAhead act) {
  if (batch != nullptr) batch->tell(act);
}

bool wants_ahead(const Batch* batch) {
  return batch != nullptr && batch->wants_ahead();
}

}  // namespace

RenameOutcome rename_one(const fs::path& source, std::string_view new_name, RenameAction action,
                         ConflictPolicy policy) {
  NameLimit limit;
  auto checked = check_item(source.native(), new_name, limit);
  if (auto* outcome = std::get_if<RenameOutcome>(&checked)) return std::move(*outcome);
  // Without a control nothing stops a copy, so there always is an outcome.
  return *carry_out(source, fs::path(std::move(std::get<std::string>(checked))),
                    new_name.find('/') != std::string_view::npos, action, policy, nullptr, nullptr);
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy) {
  return Batch(items, action, policy, nullptr, nullptr, false, true).run();
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy,
                                          const RunControl& control) {
  return Batch(items, action, policy, &control, control.unnamed, false, true).run();
}

void run_renames(const std::vector<RenamePlanItem>& items, RenameAction action,
                 ConflictPolicy policy, const RunControl& control) {
  Batch(items, action, policy, &control, control.unnamed, false, false).carry_all();
}

std::vector<RenameResult> predict_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy,
                                          const std::vector<std::string>* unnamed) {
  return Batch(items, action, policy, nullptr, unnamed, true, true).run();
}

void predict_renames(const std::vector<RenamePlanItem>& items, RenameAction action,
                     ConflictPolicy policy, const std::vector<std::string>* unnamed,
                     const std::function<void(std::size_t, const RenameOutcome&)>& each) {
  Batch batch(items, action, policy, nullptr, unnamed, true, false);
  batch.carry_all();
  for (std::size_t i = 0; i < items.size(); ++i) each(i, batch.outcome(i));
}

std::string_view action_name(RenameAction action) {
  switch (action) {
    case RenameAction::Move:
      return "move";
    case RenameAction::Copy:
      return "copy";
    case RenameAction::Symlink:
      return "symlink";
  }
  return "move";
}

Json to_json(RenameAction action) {
  return std::string(action_name(action));
}

Json to_json(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::Skip:
      return "skip";
    case ConflictPolicy::AutoNumber:
      return "autoNumber";
    case ConflictPolicy::Override:
      return "override";
  }
  return "skip";
}

Json to_json(const RenamePlanItem& item) {
  Json j = Json::object();
  j["source"] = lossy_utf8(item.source);
  j["newName"] = lossy_utf8(item.new_name);
  return j;
}

Json to_json(const RenameOutcome& outcome) {
  Json j = Json::object();
  switch (outcome.status) {
    case RenameOutcome::Status::Renamed:
      j["status"] = "renamed";
      j["newPath"] = lossy_utf8(outcome.path);
      break;
    case RenameOutcome::Status::Unchanged:
      j["status"] = "unchanged";
      break;
    case RenameOutcome::Status::SkippedConflict:
      j["status"] = "skippedConflict";
      j["existingPath"] = lossy_utf8(outcome.path);
      break;
    case RenameOutcome::Status::Failed:
      j["status"] = "failed";
      j["error"] = lossy_utf8(outcome.error);
      break;
  }
  return j;
}

Json to_json(const RenameResult& result) {
  Json j = Json::object();
  j["source"] = lossy_utf8(result.source);
  j["outcome"] = to_json(result.outcome);
  return j;
}

Json to_json(const std::vector<RenameResult>& results) {
  Json j = Json::array();
  for (const auto& r : results) j.push_back(to_json(r));
  return j;
}

std::string compact_json(const std::vector<RenameResult>& results) {
  // Room for every record with its longest status, so the text is written without regrowing.
  constexpr std::size_t kRecordFrame = 72;
  std::size_t room = 16;
  for (const auto& r : results) {
    room += kRecordFrame + r.source.size() + r.outcome.path.size() + r.outcome.error.size();
  }
  std::string out;
  out.reserve(room);
  out += '[';
  for (const auto& r : results) {
    if (out.size() > 1) out += ',';
    out += R"({"source":)";
    json::append_string(out, r.source);
    out += R"(,"outcome":{"status":)";
    switch (r.outcome.status) {
      case RenameOutcome::Status::Renamed:
        out += R"("renamed","newPath":)";
        json::append_string(out, r.outcome.path);
        break;
      case RenameOutcome::Status::Unchanged:
        out += R"("unchanged")";
        break;
      case RenameOutcome::Status::SkippedConflict:
        out += R"("skippedConflict","existingPath":)";
        json::append_string(out, r.outcome.path);
        break;
      case RenameOutcome::Status::Failed:
        out += R"("failed","error":)";
        json::append_string(out, r.outcome.error);
        break;
    }
    out += "}}";
  }
  out += ']';
  return out;
}

tl::expected<RenameAction, std::string> parse_rename_action(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "move") return RenameAction::Move;
    if (s == "copy") return RenameAction::Copy;
    if (s == "symlink") return RenameAction::Symlink;
  }
  return tl::make_unexpected(
      std::string("invalid rename action: expected \"move\", \"copy\" or \"symlink\""));
}

tl::expected<ConflictPolicy, std::string> parse_conflict_policy(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "skip") return ConflictPolicy::Skip;
    if (s == "autoNumber") return ConflictPolicy::AutoNumber;
    if (s == "override") return ConflictPolicy::Override;
  }
  return tl::make_unexpected(
      std::string("invalid conflict policy: expected \"skip\", \"autoNumber\" or \"override\""));
}

tl::expected<RenamePlanItem, std::string> parse_rename_plan_item(const Json& value) {
  std::string source = OT_TRY(json::member<std::string>(value, "source"));
  std::string new_name = OT_TRY(json::member<std::string>(value, "newName"));
  return RenamePlanItem{std::move(source), std::move(new_name)};
}

}  // namespace ot::core
