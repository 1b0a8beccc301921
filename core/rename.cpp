// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/rename.h"

#include <fcntl.h>
#include <linux/fs.h>     // FICLONE
#include <linux/magic.h>  // XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>  // PATH_MAX
#include <csignal>
#include <cstdio>  // renameat2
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
#include "core/paths.h"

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

// Steps from the existence check through the conflict policy: a target to act on, or the
// item's final outcome. `batch`, when the item is one of a plan, tells files of the plan from
// others: override replaces only a file that was there before the plan and that no item of it
// has still to move away.
std::variant<Target, RenameOutcome> settle_target(const fs::path& source, const fs::path& target,
                                                  RenameAction action, ConflictPolicy policy,
                                                  Batch* batch);

// The action's result: done (an outcome), the target turned up between check and action, or a
// copy was stopped part-way at the caller's request (its partial file already gone).
struct Raced {};
struct Stopped {};
using ActResult = std::variant<RenameOutcome, Raced, Stopped>;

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
  if (err != EEXIST) return failed_errno(err);
  // A dangling link counted as absent and is replaced like any file; anything else that is
  // there now appeared after the check.
  if (!fs_ops::is_dangling_link(target.path)) return Raced{};
  if (::rename(source.c_str(), target.path.c_str()) != 0) return failed_errno(errno);
  return RenameOutcome::renamed(target.path.native());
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

// Holds the command line's stop signals back on this thread while a copy's temporary file is made and its
// path published: a handler that removes the file before ending the process then never runs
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

ActResult copy_file(const fs::path& source, const Target& target, const RunControl* control) {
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

  // The name the copy takes once complete. A dangling link counted as absent: the copy goes
  // where it leads. Under "override" a link at the target is replaced, never written through.
  fs::path final_path = target.path;
  if (target.mode == Mode::Create) {
    if (fs_ops::is_dangling_link(target.path)) {
      auto end = fs_ops::end_of_dangling_chain(target.path);
      if (!end) return Raced{};
      final_path = std::move(*end);
    }
  } else {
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
  CopyState state{control};
  bool cloned = false;
  int err = copy_contents(in.get(), out.get(), state, cloned);
  // The permission bits follow the source; a file system that can't store them (a FAT stick)
  // still gets the contents.
  if (err == 0) (void)::fchmod(out.get(), mode);
  // Flushed before it takes the name, so not even a power cut leaves a name without its content.
  const bool flush = err == 0 && !(cloned && clone_is_ordered_before_rename(out.get()));
  if (flush && ::fdatasync(out.get()) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  // Nothing writes to the copy after this, and taking its name keeps size, time and inode.
  struct stat written {};
  const bool have_written = err == 0 && ::fstat(out.get(), &written) == 0;
  if (::close(out.release()) != 0 && err == 0 && errno != EINTR) err = errno;
  // Until it takes its name the copy is partial: a stop asked for meanwhile still removes it.
  if (err == 0 && state.stop()) err = ECANCELED;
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

ActResult link_file(const fs::path& source, const Target& target) {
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
  if (::symlink(text.c_str(), target.path.c_str()) == 0)
    return RenameOutcome::renamed(target.path.native());
  const int err = errno;
  // An entry that was there at the check (the same file, a dangling link) makes the call fail;
  // only one that appeared since is a conflict to settle again.
  if (err == EEXIST && target.mode == Mode::Create && !fs_ops::is_dangling_link(target.path)) {
    return Raced{};
  }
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
std::variant<fs::path, RenameOutcome> check_item(const std::string& source,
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
  return fs::path(std::move(target_text));
}

// One item from its target on: the conflict, the folders, the act. nullopt for a copy stopped
// part-way under `control`.
std::optional<RenameOutcome> carry_out(const fs::path& source, const fs::path& target,
                                       bool makes_folders, RenameAction action,
                                       ConflictPolicy policy, Batch* batch,
                                       const RunControl* control) {
  // The common case first: a move to a name that is free. A rename that refuses to replace
  // anything succeeds exactly when nothing is at the target; any other answer (something is
  // there, a file system without the flag, an error) goes the whole way below.
  if (action == RenameAction::Move && !makes_folders &&
      ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return renamed_with_identity(RenameOutcome::renamed(target.native()), action);
  }

  for (int attempt = 0;; ++attempt) {
    auto settled = settle_target(source, target, action, policy, batch);
    if (auto* outcome = std::get_if<RenameOutcome>(&settled)) return std::move(*outcome);
    const Target& chosen = std::get<Target>(settled);
    if (makes_folders) {
      if (const int err = fs_ops::make_dirs(chosen.path.parent_path()); err != 0) {
        return RenameOutcome::failed("couldn't create destination folder: " +
                                     base::sys_error_text(err));
      }
    }
    ActResult acted = action == RenameAction::Move   ? move_file(source, chosen)
                      : action == RenameAction::Copy ? copy_file(source, chosen, control)
                                                     : link_file(source, chosen);
    if (auto* outcome = std::get_if<RenameOutcome>(&acted))
      return renamed_with_identity(std::move(*outcome), action);
    if (std::holds_alternative<Stopped>(acted)) return std::nullopt;
    if (attempt + 1 >= kRaceAttempts) return failed_errno(EEXIST);
  }
}

// A whole plan. Before its first file moves it decides what can be decided without touching
// anything (refused names, two items onto one name under override, an item onto a file of the
// plan that stays) and orders the rest: an item whose target is another item's file goes after
// that item, so chains work (E01 -> E02 while E02 -> E03), and a cycle (a swap) goes through a
// hidden temporary name beside the files. Results keep the plan's order.
class Batch {
 public:
  Batch(const std::vector<RenamePlanItem>& items, RenameAction action, ConflictPolicy policy,
        const RunControl* control = nullptr)
      : items_(items), action_(action), policy_(policy), control_(control) {
    plan();
    // While a cycle has a file aside, its items go on to the end whatever is asked: stopped
    // half-way, a file would stay under the hidden name, or a copy would lose what it replaced.
    if (control_ != nullptr) steady_.partial_copy = control_->partial_copy;
  }

  // The outcomes decided by the plan alone, item by item; nullopt for an item still to do.
  [[nodiscard]] const std::vector<std::optional<RenameOutcome>>& decided() const {
    return outcomes_;
  }

  // The results of the items reached, in the plan's order: every item's, unless the control
  // stopped the plan, which it may do between items (in the order they are carried out).
  [[nodiscard]] std::vector<RenameResult> run() {
    reached_.assign(items_.size(), false);
    for (std::size_t i = 0; i < items_.size() && !stopped_; ++i) {
      if (done_[i]) {
        // Decided by the plan: reached when the plan's order gets to it.
        if (!reached_[i]) reach(static_cast<int>(i));
      } else {
        run_from(i);
      }
    }
    std::vector<RenameResult> results;
    results.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (reached_[i]) results.push_back({items_[i].source, std::move(*outcomes_[i])});
    }
    return results;
  }

  [[nodiscard]] Claim claim(const fs::path& target, const struct stat& followed) const {
    struct stat own {};
    if (::lstat(target.c_str(), &own) == 0 && made_.contains(id_of(own))) return Claim::Made;
    if (made_.contains(id_of(followed))) return Claim::Made;
    if (held_.contains(id_of(followed))) return Claim::Held;
    return Claim::None;
  }

  // Whether an item still to run has this name as its target, so that numbering keeps off it.
  [[nodiscard]] bool reserved(const fs::path& candidate) {
    const auto it = pending_.find(key_of(candidate.native()));
    return it != pending_.end() && it->second > 0;
  }

 private:
  static constexpr int kNone = -1;

  void plan();
  void run_from(std::size_t first);
  void park(int p);
  void carry(int x);
  void finish(int p);
  void note_renamed(int x);
  void reach(int x) {
    reached_[x] = true;
    if (control_ == nullptr) return;
    if (control_->on_carried_out) {
      control_->on_carried_out(static_cast<std::size_t>(x), {items_[x].source, *outcomes_[x]});
    }
    if (control_->on_result) control_->on_result({items_[x].source, *outcomes_[x]});
  }
  [[nodiscard]] bool stop_asked() const {
    return control_ != nullptr && control_->stop_requested && control_->stop_requested();
  }
  // The control an act runs under: nothing stops it while a cycle has a file aside.
  [[nodiscard]] const RunControl* act_control() const {
    return open_cycle_ != kNone ? &steady_ : control_;
  }

  // A name as the plan compares names: its folder resolved (links, "." and ".."), then the name.
  // Taken apart as text: a path object would split itself into components for each of them.
  std::string key_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view folder = ".";
    if (slash == 0) folder = "/";
    if (slash != std::string_view::npos && slash > 0) folder = path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string key = resolved_folder(std::string(folder));
    key += '/';
    key += name;
    return key;
  }
  const std::string& resolved_folder(const std::string& folder) {
    if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
    std::string resolved;
    if (auto canonical = fs_ops::canonical_path(folder)) {
      resolved = std::move(*canonical).native();
    } else {
      // A folder the item is to create: its nearest existing ancestor resolved, then the rest.
      const fs::path f(folder);
      resolved = f.has_parent_path() && f.parent_path() != f
                     ? resolved_folder(f.parent_path().native()) + '/' + f.filename().native()
                     : folder;
    }
    return folders_.emplace(folder, std::move(resolved)).first->second;
  }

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
  RunControl steady_;
  bool stopped_ = false;
  int open_cycle_ = kNone;  // the cycle's item whose file is aside
  std::vector<bool> reached_;
  std::vector<std::optional<RenameOutcome>> outcomes_;
  std::vector<fs::path> targets_;
  std::vector<std::string> target_keys_;
  std::vector<std::optional<FileId>> source_ids_;
  std::vector<int> pred_;       // the item that must be done first
  std::vector<int> parked_by_;  // the cycle's item to move aside just before this one
  std::vector<std::optional<fs::path>> parked_at_;
  std::vector<bool> done_;
  std::unordered_set<FileId, FileIdHash> made_, held_;
  std::unordered_map<FileId, int, FileIdHash> held_count_;
  std::unordered_map<std::string, int> pending_;  // target names of items still to run
  std::unordered_map<std::string, std::string> folders_;
};

std::variant<Target, RenameOutcome> settle_target(const fs::path& source, const fs::path& target,
                                                  RenameAction action, ConflictPolicy policy,
                                                  Batch* batch) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Target{target, Mode::Create};
  if (fs_ops::same_entry(source, target)) return Target{target, Mode::SameFile};
  switch (policy) {
    case ConflictPolicy::Skip:
      return RenameOutcome::skipped_conflict(target.native());
    case ConflictPolicy::AutoNumber:
      for (int n = 1; n <= kAutoNumberLimit; ++n) {
        fs::path candidate = numbered(target, n);
        if (!fs_ops::exists_following(candidate) && !(batch && batch->reserved(candidate)))
          return Target{std::move(candidate), Mode::Create};
      }
      return RenameOutcome::failed("couldn't find a free auto-numbered name (tried up to 999)");
    case ConflictPolicy::Override: {
      if (action == RenameAction::Move) {
        // Renaming a file over another name of itself does nothing at all and says it worked.
        struct stat own {};
        if (::stat(source.c_str(), &own) == 0 && id_of(own) == id_of(st))
          return RenameOutcome::failed(std::string(kSameFile));
      }
      switch (batch ? batch->claim(target, st) : Claim::None) {
        case Claim::Made:
          return RenameOutcome::failed(std::string(kTakenInBatch));
        case Claim::Held:
          return RenameOutcome::failed(std::string(kHeldInBatch));
        case Claim::None:
          break;
      }
      if (S_ISDIR(st.st_mode)) return RenameOutcome::skipped_conflict(target.native());
      if (action != RenameAction::Symlink) return Target{target, Mode::Replace};
      // A link can't be made over an entry, so the old one goes first (the link itself, not
      // what it points to).
      if (::unlink(target.c_str()) != 0) {
        return RenameOutcome::failed("couldn't remove the existing file before overriding it: " +
                                     base::last_sys_error());
      }
      return Target{target, Mode::Create};
    }
  }
  return RenameOutcome::failed("unknown conflict policy");
}

void Batch::plan() {
  const std::size_t n = items_.size();
  outcomes_.assign(n, std::nullopt);
  targets_.assign(n, fs::path());
  target_keys_.assign(n, std::string());
  source_ids_.assign(n, std::nullopt);
  pred_.assign(n, kNone);
  parked_by_.assign(n, kNone);
  parked_at_.assign(n, std::nullopt);
  done_.assign(n, false);

  NameLimit limit;
  for (std::size_t i = 0; i < n; ++i) {
    auto checked = check_item(items_[i].source, items_[i].new_name, limit);
    if (auto* outcome = std::get_if<RenameOutcome>(&checked)) {
      outcomes_[i] = std::move(*outcome);
    } else {
      targets_[i] = std::move(std::get<fs::path>(checked));
      target_keys_[i] = key_of(targets_[i].native());
    }
  }
  const auto active = [&](std::size_t i) { return !outcomes_[i].has_value(); };

  // Files of the plan that must stay where they are until their own item moves them: the
  // sources of a move, and the sources of links, which the links need. A copy only reads its
  // source, and is done before anything replaces it.
  std::vector<std::string> source_keys(n);
  if (action_ != RenameAction::Copy) {
    for (std::size_t i = 0; i < n; ++i) {
      if (has_nul(items_[i].source)) continue;
      source_keys[i] = key_of(items_[i].source);
      // Only override asks whose file stands at a target.
      if (policy_ != ConflictPolicy::Override) continue;
      struct stat st {};
      if (::stat(items_[i].source.c_str(), &st) == 0) source_ids_[i] = id_of(st);
      hold(source_ids_[i], +1);
    }
  } else if (policy_ == ConflictPolicy::Override) {
    for (std::size_t i = 0; i < n; ++i) {
      if (active(i)) source_keys[i] = key_of(items_[i].source);
    }
  }

  // The first item of the plan with a name takes it; under override a later one is not done.
  std::unordered_map<std::string, int> claimant;
  std::vector<bool> later_of_two(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!active(i)) continue;
    const auto [it, first] = claimant.emplace(target_keys_[i], static_cast<int>(i));
    if (first) continue;
    if (policy_ == ConflictPolicy::Override) {
      outcomes_[i] = RenameOutcome::failed(std::string(kTakenInBatch));
    } else {
      // Skip and auto-number meet the first one's file, so they go after it.
      later_of_two[i] = true;
      pred_[i] = it->second;
    }
  }

  // Under override, an item onto a file of the plan that stays where it is (its item refused,
  // already in place or itself not done; or the source of a link) can't be done either.
  if (policy_ == ConflictPolicy::Override && action_ != RenameAction::Copy) {
    std::unordered_map<std::string, std::vector<int>> aiming_at;
    for (std::size_t i = 0; i < n; ++i) {
      if (active(i)) aiming_at[target_keys_[i]].push_back(static_cast<int>(i));
    }
    std::vector<int> staying;
    for (std::size_t i = 0; i < n; ++i) {
      if (!source_keys[i].empty() && (!active(i) || action_ == RenameAction::Symlink))
        staying.push_back(static_cast<int>(i));
    }
    while (!staying.empty()) {
      const int s = staying.back();
      staying.pop_back();
      const auto it = aiming_at.find(source_keys[s]);
      if (it == aiming_at.end()) continue;
      for (const int i : it->second) {
        if (i == s || !active(i)) continue;
        outcomes_[i] = RenameOutcome::failed(std::string(kHeldInBatch));
        if (action_ == RenameAction::Move) staying.push_back(i);
      }
    }
  }

  // An item onto the current name of another item that moves it away (or, for a copy under
  // override, reads it) goes after that item.
  if (action_ == RenameAction::Move ||
      (action_ == RenameAction::Copy && policy_ == ConflictPolicy::Override)) {
    std::unordered_map<std::string, int> mover;
    for (std::size_t i = 0; i < n; ++i) {
      if (active(i)) mover.emplace(source_keys[i], static_cast<int>(i));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!active(i) || later_of_two[i]) continue;
      const auto it = mover.find(target_keys_[i]);
      if (it != mover.end() && it->second != static_cast<int>(i)) pred_[i] = it->second;
    }
  }

  // Each item waits for at most one other, so the waits form chains that may end in a cycle.
  // A cycle of moves is broken at its first item, which is moved aside just before the item
  // that needs its name; a cycle through a later item of two is broken at that item.
  std::vector<int> state(n, 0);  // 0 not seen, 1 on the walk, 2 settled
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<int> walk;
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

  for (std::size_t i = 0; i < n; ++i) {
    if (active(i)) {
      ++pending_[target_keys_[i]];
    } else {
      done_[i] = true;
    }
  }
}

void Batch::run_from(std::size_t first) {
  std::vector<int> chain;
  for (int x = static_cast<int>(first); x != kNone && !done_[x]; x = pred_[x]) chain.push_back(x);
  if (chain.empty()) return;
  // A chain into a cycle: the cycle goes first and whole, so that its file is aside only
  // briefly.
  const int p = parked_by_[chain.back()];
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
    if (parked_by_[*it] != kNone) park(parked_by_[*it]);
    if (!stopped_) carry(*it);
  }
}

// Moves (or copies) a cycle's first file to a hidden, unique name beside its target, which
// frees its name for the item that needs it; finish() then gives it its target.
void Batch::park(int p) {
  if (outcomes_[p] || parked_at_[p]) return;
  fs_ops::TempFile temp;
  if (const int err = fs_ops::create_temp_beside(targets_[p], 0600, temp); err != 0) {
    outcomes_[p] = failed_errno(err);
    return;
  }
  ::close(temp.fd);
  const fs::path source(items_[p].source);
  if (action_ == RenameAction::Move) {
    if (::rename(source.c_str(), temp.path.c_str()) != 0) {
      outcomes_[p] = failed_errno(errno);
      ::unlink(temp.path.c_str());
      return;
    }
  } else {
    ActResult copied = copy_file(source, Target{temp.path, Mode::Replace}, control_);
    if (std::holds_alternative<Stopped>(copied)) {
      // Nothing has changed yet: the plan ends here, this item not tried.
      ::unlink(temp.path.c_str());
      stopped_ = true;
      return;
    }
    auto* outcome = std::get_if<RenameOutcome>(&copied);
    if (outcome == nullptr || outcome->status != RenameOutcome::Status::Renamed) {
      outcomes_[p] = outcome != nullptr ? std::move(*outcome) : failed_errno(EEXIST);
      ::unlink(temp.path.c_str());
      return;
    }
  }
  // The journal learns where the file waits, so that a crash before finish() still finds it.
  if (control_ != nullptr && control_->on_carried_out) {
    RenameOutcome aside = RenameOutcome::renamed(temp.path.native());
    if (action_ != RenameAction::Copy) {
      aside = renamed_with_identity(std::move(aside), action_);
    } else if (struct stat st{}; ::lstat(temp.path.c_str(), &st) == 0) {
      aside.made = identity_from(st, RenameAction::Copy);
    }
    control_->on_carried_out(static_cast<std::size_t>(p), {items_[p].source, std::move(aside)});
  }
  parked_at_[p] = std::move(temp.path);
  open_cycle_ = p;
}

void Batch::carry(int x) {
  done_[x] = true;
  if (!outcomes_[x]) {
    if (parked_at_[x]) {
      finish(x);
      open_cycle_ = kNone;
    } else {
      auto outcome = carry_out(items_[x].source, targets_[x],
                               items_[x].new_name.find('/') != std::string::npos, action_, policy_,
                               this, act_control());
      if (!outcome) {
        // A copy stopped part-way (its partial file is gone): not tried, and the plan ends.
        stopped_ = true;
        return;
      }
      outcomes_[x] = std::move(*outcome);
    }
    if (outcomes_[x]->status == RenameOutcome::Status::Renamed) note_renamed(x);
  }
  --pending_[target_keys_[x]];
  reach(x);
}

void Batch::finish(int p) {
  const fs::path temp = *parked_at_[p];
  const fs::path& target = targets_[p];
  if (action_ == RenameAction::Copy) {
    // Only under override: the target's own file was read by its item already.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      outcomes_[p] = failed_errno(errno);
      ::unlink(temp.c_str());
      return;
    }
    RenameOutcome done = RenameOutcome::renamed(target.native());
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) done.made = identity_from(st, RenameAction::Copy);
    outcomes_[p] = std::move(done);
    return;
  }
  // A move is never stopped part-way.
  RenameOutcome outcome = *carry_out(temp, target, false, action_, policy_, this, &steady_);
  if (outcome.status == RenameOutcome::Status::Renamed) {
    outcomes_[p] = std::move(outcome);
    return;
  }
  // The target stayed taken (the item that was to free it didn't): the file goes back.
  const fs::path own(items_[p].source);
  if (fs_ops::rename_no_replace(temp, own) == 0) {
    outcomes_[p] = std::move(outcome);
    return;
  }
  // Its own name has been taken by the cycle meanwhile: it keeps a free name beside it, never
  // the hidden one.
  const std::string reason = outcome.status == RenameOutcome::Status::Failed
                                 ? outcome.error
                                 : std::string("the target already exists");
  for (int n = 1; n <= kAutoNumberLimit; ++n) {
    const fs::path kept = numbered(own, n);
    if (!fs_ops::entry_exists(kept) && fs_ops::rename_no_replace(temp, kept) == 0) {
      outcomes_[p] = RenameOutcome::failed(
          fmt::format("{}; its own name was taken meanwhile, so the file is now at {}", reason,
                      lossy_utf8(kept.native())));
      return;
    }
  }
  outcomes_[p] = RenameOutcome::failed(
      fmt::format("{}; the file is at {}", reason, lossy_utf8(temp.native())));
}

void Batch::note_renamed(int x) {
  if (policy_ != ConflictPolicy::Override) return;  // only override asks what the plan made
  const RenameOutcome& o = *outcomes_[x];
  struct stat st {};
  if (::lstat(o.path.c_str(), &st) == 0) made_.insert(id_of(st));
  if (o.made) made_.insert({static_cast<dev_t>(o.made->device), static_cast<ino_t>(o.made->inode)});
  if (action_ == RenameAction::Move) hold(source_ids_[x], -1);
}

}  // namespace

RenameOutcome rename_one(const fs::path& source, std::string_view new_name, RenameAction action,
                         ConflictPolicy policy) {
  NameLimit limit;
  auto checked = check_item(source.native(), new_name, limit);
  if (auto* outcome = std::get_if<RenameOutcome>(&checked)) return std::move(*outcome);
  // Without a control nothing stops a copy, so there always is an outcome.
  return *carry_out(source, std::get<fs::path>(checked),
                    new_name.find('/') != std::string_view::npos, action, policy, nullptr, nullptr);
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy) {
  return Batch(items, action, policy).run();
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy,
                                          const RunControl& control) {
  return Batch(items, action, policy, &control).run();
}

std::vector<std::optional<std::string>> refused_items(const std::vector<RenamePlanItem>& items,
                                                      RenameAction action, ConflictPolicy policy) {
  const Batch batch(items, action, policy);
  std::vector<std::optional<std::string>> refused;
  refused.reserve(items.size());
  for (const auto& outcome : batch.decided()) {
    if (outcome && outcome->status == RenameOutcome::Status::Failed) {
      refused.emplace_back(outcome->error);
    } else {
      refused.emplace_back(std::nullopt);
    }
  }
  return refused;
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
