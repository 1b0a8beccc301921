// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/rename.h"

#include <fcntl.h>
#include <linux/fs.h>  // FICLONE
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <limits>
#include <memory>
#include <optional>
#include <variant>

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

// Steps from the existence check through the conflict policy: a target to act on, or the
// item's final outcome.
std::variant<Target, RenameOutcome> settle_target(const fs::path& source, const fs::path& target,
                                                  RenameAction action, ConflictPolicy policy) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Target{target, Mode::Create};
  if (fs_ops::same_entry(source, target)) return Target{target, Mode::SameFile};
  switch (policy) {
    case ConflictPolicy::Skip:
      return RenameOutcome::skipped_conflict(target.native());
    case ConflictPolicy::AutoNumber:
      for (int n = 1; n <= kAutoNumberLimit; ++n) {
        fs::path candidate = numbered(target, n);
        if (!fs_ops::exists_following(candidate)) return Target{std::move(candidate), Mode::Create};
      }
      return RenameOutcome::failed("couldn't find a free auto-numbered name (tried up to 999)");
    case ConflictPolicy::Override:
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
  return RenameOutcome::failed("unknown conflict policy");
}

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
constexpr std::size_t kCopyPiece = 64u << 20;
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
  std::unique_ptr<char[]> buffer;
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
      if (!buffer) buffer.reset(new char[kCopyBuffer]);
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
    offset += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Copies what `in` holds into the empty file `out`. Shared with it where the file system can
// (a reflink costs neither time nor room until one side changes); else region by region of the
// source's data, through the kernel or through a buffer, so that holes stay holes. 0, ECANCELED
// when asked to stop, or the errno of the failure.
int copy_contents(int in, int out, CopyState& state) {
  if (state.stop()) return ECANCELED;
  if (::ioctl(out, FICLONE, in) == 0) return 0;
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
  if (const int err = fs_ops::create_temp_beside(final_path, mode, temp); err != 0) {
    return failed_errno(err);
  }
  UniqueFd out(temp.fd);
  const PartialCopyNotice notice(control != nullptr ? control->partial_copy : nullptr, temp.path);
  CopyState state{control};
  int err = copy_contents(in.get(), out.get(), state);
  // The permission bits follow the source; a file system that can't store them (a FAT stick)
  // still gets the contents.
  if (err == 0) (void)::fchmod(out.get(), mode);
  // Flushed before it takes the name, so not even a power cut leaves a name without its content.
  if (err == 0 && ::fdatasync(out.get()) != 0 && errno != EINVAL && errno != EROFS) err = errno;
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

// rename_one under `control`; nullopt for a copy stopped part-way.
std::optional<RenameOutcome> rename_item(const fs::path& source, std::string_view new_name,
                                         RenameAction action, ConflictPolicy policy,
                                         const RunControl* control) {
  if (has_nul(source.native()) || has_nul(new_name))
    return RenameOutcome::failed(std::string(kNulInPathText));
  if (auto problem = name_problem(new_name)) return RenameOutcome::failed(std::move(*problem));
  const auto folder = folder_of(source.native());
  if (!folder) return RenameOutcome::failed("source has no parent directory");
  // Built as text first: a path object splits itself into components on every construction.
  std::string target_text = *folder;
  if (!target_text.empty() && target_text.back() != '/') target_text += '/';
  target_text += new_name;
  fs::path target(std::move(target_text));
  if (same_components(source.native(), target.native())) return RenameOutcome::unchanged();
  const bool makes_folders = new_name.find('/') != std::string_view::npos;
  // The common case first: a move to a name that is free. A rename that refuses to replace
  // anything succeeds exactly when nothing is at the target; any other answer (something is
  // there, a file system without the flag, an error) goes the whole way below.
  if (action == RenameAction::Move && !makes_folders &&
      ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return renamed_with_identity(RenameOutcome::renamed(target.native()), action);
  }

  for (int attempt = 0;; ++attempt) {
    auto settled = settle_target(source, target, action, policy);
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

}  // namespace

RenameOutcome rename_one(const fs::path& source, std::string_view new_name, RenameAction action,
                         ConflictPolicy policy) {
  // Without a control nothing stops a copy, so there always is an outcome.
  return *rename_item(source, new_name, action, policy, nullptr);
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy) {
  return execute_renames(items, action, policy, RunControl{});
}

std::vector<RenameResult> execute_renames(const std::vector<RenamePlanItem>& items,
                                          RenameAction action, ConflictPolicy policy,
                                          const RunControl& control) {
  std::vector<RenameResult> results;
  results.reserve(items.size());
  for (const auto& item : items) {
    if (control.stop_requested && control.stop_requested()) break;
    auto outcome = rename_item(item.source, item.new_name, action, policy, &control);
    if (!outcome) break;
    results.push_back({item.source, std::move(*outcome)});
    if (control.on_result) control.on_result(results.back());
  }
  return results;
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
