// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/revert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>

#include "base/sys_error.h"
#include "base/unique_fd.h"
#include "core/file_system.h"
#include "core/paths.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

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
    return RevertOutcome::failed("couldn't recreate the original folder: " +
                                 base::sys_error_text(err));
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
  if (const int err = place.unlink(); err != 0)
    return RevertOutcome::failed(base::sys_error_text(err));
  return RevertOutcome::reverted(entry.source);
}

}  // namespace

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

}  // namespace ot::core
