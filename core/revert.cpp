// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/revert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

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

namespace {

// An entry's file stands where another entry's file was: that one can only come back once this
// one has, so this one goes first. Each source is at most one entry's new path, so each entry
// waits for at most one other, and the waits form chains, a chain possibly ending in a cycle.
std::string place_key(const std::string& path) {
  return fs::path(path).lexically_normal().native();
}

// Moves the cycle's file at `entry.new_path` aside, beside itself under a hidden name, so that
// the entry whose source that is can come back; answers where it went.
std::optional<std::string> move_aside(const HistoryEntry& entry) {
  const Place place(entry.new_path);
  struct stat st {};
  if (!place.stat(st)) return std::nullopt;
  if (entry.made && identity_problem(place, st, *entry.made, RenameAction::Move))
    return std::nullopt;
  fs_ops::TempFile temp;
  if (fs_ops::create_temp_beside(fs::path(entry.new_path), 0600, temp) != 0) return std::nullopt;
  ::close(temp.fd);
  if (place.rename_to(temp.path) != 0) {
    ::unlink(temp.path.c_str());
    return std::nullopt;
  }
  return temp.path.native();
}

}  // namespace

std::vector<RevertResult> revert_batch(const HistoryBatch& batch) {
  const auto& entries = batch.entries;
  const std::size_t n = entries.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, std::size_t> at_place;  // new path -> its entry
  at_place.reserve(n);
  for (std::size_t i = 0; i < n; ++i) at_place[place_key(entries[i].new_path)] = i;
  // first[i]: the entry whose file stands at entry i's source.
  std::vector<std::size_t> first(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = at_place.find(place_key(entries[i].source));
    if (it != at_place.end() && it->second != i) first[i] = it->second;
  }

  std::vector<std::optional<RevertOutcome>> outcomes(n);
  std::vector<char> state(n, 0);  // 0 not yet, 1 on the walk, 2 done
  const auto revert = [&](std::size_t i) {
    outcomes[i] = revert_one(entries[i], batch.action);
    state[i] = 2;
  };
  // Last entry first, each after the entries it waits for.
  for (std::size_t start = n; start-- > 0;) {
    std::vector<std::size_t> walk;
    std::size_t x = start;
    while (x != kNone && state[x] == 0) {
      state[x] = 1;
      walk.push_back(x);
      x = first[x];
    }
    // A cycle (a swap): the file of its first entry on the walk goes aside, the others come
    // back in turn, and it comes back last, from where it was put.
    std::size_t aside_entry = kNone;
    std::optional<std::string> aside;
    if (x != kNone && state[x] == 1 && batch.action == RenameAction::Move) {
      aside_entry = x;
      aside = move_aside(entries[x]);
    }
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      const std::size_t i = *it;
      if (i != aside_entry || !aside) {
        revert(i);
        continue;
      }
      HistoryEntry from_aside = entries[i];
      from_aside.new_path = *aside;
      outcomes[i] = revert_one(from_aside, batch.action);
      state[i] = 2;
      // Not back at its source: back where the batch left it, so that nothing stays hidden.
      if (outcomes[i]->status != RevertOutcome::Status::Reverted &&
          fs_ops::rename_no_replace(*aside, entries[i].new_path) != 0) {
        outcomes[i] = RevertOutcome::failed(
            fmt::format("the file was left at {} while its batch was undone", *aside));
      }
    }
  }

  std::vector<RevertResult> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    results.push_back({entries[i].new_path, std::move(*outcomes[i])});
  return results;
}

bool still_made(const HistoryEntry& entry, RenameAction action) {
  if (has_nul(entry.source) || has_nul(entry.new_path)) return false;
  const Place place(entry.new_path);
  struct stat st {};
  if (!place.stat(st)) return false;
  if (!entry.made) return action != RenameAction::Move || fs_ops::exists_following(entry.new_path);
  return !identity_problem(place, st, *entry.made, action);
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
