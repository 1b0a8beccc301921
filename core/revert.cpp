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

// Told of each act just before it: the rename of its first path to its second, or a delete.
using Ahead = std::function<void(const std::string& from, const std::string& to)>;

void tell(const Ahead* ahead, const std::string& from, const std::string& to) {
  if (ahead != nullptr && *ahead) (*ahead)(from, to);
}

RevertOutcome revert_move(const HistoryEntry& entry, const Ahead* ahead) {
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
  tell(ahead, entry.new_path, entry.source);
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

RevertOutcome revert_made(const HistoryEntry& entry, RenameAction action, const Ahead* ahead) {
  const Place place(entry.new_path);
  struct stat made {};
  if (!place.stat(made)) return RevertOutcome::failed(std::string(kMadeGone));
  if (action == RenameAction::Copy && entry.made && S_ISLNK(made.st_mode)) {
    // A copy made through a link that led nowhere lies where the link leads; the link was there
    // before the batch and stays. The copy is what its recorded identity says is there.
    if (auto copy = fs_ops::canonical_path(entry.new_path);
        copy && copy->native() != entry.new_path)
      return revert_made({entry.source, copy->native(), entry.made}, action, ahead);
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
  tell(ahead, entry.new_path, entry.source);
  if (const int err = place.unlink(); err != 0)
    return RevertOutcome::failed(base::sys_error_text(err));
  return RevertOutcome::reverted(entry.source);
}

}  // namespace

namespace {

RevertOutcome revert_entry(const HistoryEntry& entry, RenameAction action, const Ahead* ahead) {
  if (has_nul(entry.source) || has_nul(entry.new_path))
    return RevertOutcome::failed(std::string(kNulInPathText));
  return action == RenameAction::Move ? revert_move(entry, ahead)
                                      : revert_made(entry, action, ahead);
}

}  // namespace

RevertOutcome revert_one(const HistoryEntry& entry, RenameAction action) {
  return revert_entry(entry, action, nullptr);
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
std::optional<std::string> move_aside(const HistoryEntry& entry, const Ahead* ahead) {
  const Place place(entry.new_path);
  struct stat st {};
  if (!place.stat(st)) return std::nullopt;
  if (entry.made && identity_problem(place, st, *entry.made, RenameAction::Move))
    return std::nullopt;
  fs_ops::TempFile temp;
  if (fs_ops::create_temp_beside(fs::path(entry.new_path), 0600, temp) != 0) return std::nullopt;
  ::close(temp.fd);
  tell(ahead, entry.new_path, temp.path.native());
  if (place.rename_to(temp.path) != 0) {
    ::unlink(temp.path.c_str());
    return std::nullopt;
  }
  return temp.path.native();
}

// Moves an entry's file, which its old name can't take, to a free numbered name beside that name
// (visible, unlike a hidden one), so that the entry whose file was there can come back.
std::optional<std::string> put_beside(const HistoryEntry& entry, const Ahead* ahead) {
  const Place place(entry.new_path);
  const fs::path source(entry.source);
  const std::string name = source.filename().native();
  const std::size_t dot = name.rfind('.');
  for (int n = 1; n <= 999; ++n) {
    const std::string numbered =
        dot == std::string::npos || dot == 0
            ? fmt::format("{} ({})", name, n)
            : fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
    const fs::path to = source.parent_path() / numbered;
    if (fs_ops::entry_exists(to)) continue;
    tell(ahead, entry.new_path, to.native());
    const int err = place.rename_no_replace(to);
    if (err == 0) return to.native();
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<RevertResult> revert_batch(const HistoryBatch& batch, const RevertControl* control) {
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

  std::size_t current = 0;
  const Ahead ahead = [&](const std::string& from, const std::string& to) {
    if (control != nullptr && control->before_act) control->before_act(current, from, to);
  };
  std::vector<std::optional<RevertOutcome>> outcomes(n);
  std::vector<char> state(n, 0);  // 0 not yet, 1 on the walk, 2 done
  const auto settle = [&](std::size_t i, RevertOutcome outcome) {
    if (outcome.status == RevertOutcome::Status::Reverted && control != nullptr &&
        control->reverted)
      control->reverted(i);
    outcomes[i] = std::move(outcome);
    state[i] = 2;
  };
  const auto revert = [&](std::size_t i) {
    current = i;
    settle(i, revert_entry(entries[i], batch.action, &ahead));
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
    const bool cycle = x != kNone && state[x] == 1 && batch.action == RenameAction::Move;
    const auto from = cycle ? std::find(walk.begin(), walk.end(), x) : walk.end();
    // A cycle closes only while each of its files is still where the batch left it.
    const auto broken = std::find_if(
        from, walk.end(), [&](std::size_t c) { return !still_made(entries[c], batch.action); });
    if (cycle && broken != walk.end()) {
      // It is a chain that begins at the file that is gone: that entry first, then each one
      // whose old name the one before held. A file whose old name is taken by another file
      // goes beside it, under a free numbered name, so that the next one can come back.
      std::vector<std::size_t> order;
      for (auto it = std::make_reverse_iterator(std::next(broken));
           it != walk.rend() && it != std::make_reverse_iterator(from); ++it)
        order.push_back(*it);
      for (auto it = walk.rbegin(); it != std::make_reverse_iterator(std::next(broken)); ++it)
        order.push_back(*it);
      const std::size_t in_cycle = static_cast<std::size_t>(walk.end() - from);
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        revert(i);
        if (k + 1 >= in_cycle || outcomes[i]->status != RevertOutcome::Status::SkippedConflict)
          continue;
        if (auto beside = put_beside(entries[i], &ahead)) {
          RevertOutcome kept = RevertOutcome::failed(fmt::format(
              "another file is at its old name now, so the file was put at {}", *beside));
          kept.path = *beside;
          outcomes[i] = std::move(kept);
        }
      }
      // The entries that waited for the cycle, last.
      for (auto it = std::make_reverse_iterator(from); it != walk.rend(); ++it) {
        if (state[*it] != 2) revert(*it);
      }
      continue;
    }
    // A cycle (a swap): the file of its first entry on the walk goes aside, the others come
    // back in turn, and it comes back last, from where it was put.
    std::size_t aside_entry = kNone;
    std::optional<std::string> aside;
    if (cycle) {
      aside_entry = x;
      current = x;
      aside = move_aside(entries[x], &ahead);
    }
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      const std::size_t i = *it;
      if (i != aside_entry || !aside) {
        revert(i);
        continue;
      }
      current = i;
      HistoryEntry from_aside = entries[i];
      from_aside.new_path = *aside;
      RevertOutcome outcome = revert_entry(from_aside, batch.action, &ahead);
      // Not back at its source: back where the batch left it, so that nothing stays hidden.
      if (outcome.status != RevertOutcome::Status::Reverted) {
        ahead(*aside, entries[i].new_path);
        if (fs_ops::rename_no_replace(*aside, entries[i].new_path) != 0) {
          outcome = RevertOutcome::failed(
              fmt::format("the file was left at {} while its batch was undone", *aside));
          outcome.path = *aside;
        }
      }
      settle(i, std::move(outcome));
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
