// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/walk.h"

#include <dirent.h>  // getdents64, DT_*
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/unique_fd.h"
#include "core/paths.h"

namespace ot::core {
namespace {

constexpr std::size_t kListingBuffer = 1 << 16;

EntryKind kind_of(mode_t mode) {
  return S_ISREG(mode) ? EntryKind::file : S_ISDIR(mode) ? EntryKind::folder : EntryKind::other;
}

void join(std::string& out, std::string_view dir, std::string_view name) {
  out.assign(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
}

// The kind of the entry at `path` whose listing said `type`. The system is asked only where the
// listing can't tell and the answer matters: to filter by kind (`needed`) or to enter a folder,
// which with links followed needs the folder's device and inode (left in `st`).
EntryKind kind_at(const WalkOptions& options, const std::string& path, unsigned char type,
                  bool needed, bool may_enter, struct stat& st) {
  if (type == DT_REG) return EntryKind::file;
  if (!options.follow_links) {
    if (type == DT_DIR) return EntryKind::folder;
    if (type != DT_UNKNOWN) return EntryKind::other;
    if (!needed) return EntryKind::unknown;
    return ::lstat(path.c_str(), &st) == 0 ? kind_of(st.st_mode) : EntryKind::other;
  }
  if (type == DT_DIR) {
    if (!may_enter) return EntryKind::folder;
  } else if (type == DT_LNK || type == DT_UNKNOWN) {
    if (!needed) return EntryKind::unknown;
  } else {
    return EntryKind::other;  // devices, pipes and sockets are never links
  }
  return ::stat(path.c_str(), &st) == 0 ? kind_of(st.st_mode) : EntryKind::other;
}

}  // namespace

WalkedRoot Walker::walk(std::string_view root, std::string_view root_text, const Visit& visit) {
  Level& top = level_at(0);
  top.dir.assign(root);
  top.text.assign(root_text);
  top.lossy = false;
  struct stat st {};
  if (::stat(top.dir.c_str(), &st) != 0) return WalkedRoot::nothing;
  const EntryKind root_kind = kind_of(st.st_mode);
  const WalkedRoot walked = root_kind == EntryKind::file     ? WalkedRoot::file
                            : root_kind == EntryKind::folder ? WalkedRoot::folder
                                                             : WalkedRoot::nothing;
  if (options_.min_depth == 0 && (root_kind == EntryKind::file || options_.every_kind) &&
      !visit({top.dir, top.text, top.dir, root_kind, false, 0})) {
    return walked;
  }
  if (root_kind != EntryKind::folder || options_.max_depth == 0) return walked;
  top.dev = st.st_dev;
  top.ino = st.st_ino;
  if (!list(top)) return WalkedRoot::nothing;

  std::size_t depth = 1;  // the entries of levels_[depth - 1] are at this depth
  while (depth > 0) {
    Level& level = levels_[depth - 1];
    if (level.next == level.items.size()) {
      --depth;
      continue;
    }
    const Item item = level.items[level.next++];
    const std::string_view name(level.names.data() + item.offset, item.size);
    const bool may_hide = name[0] == '.' && !options_.hidden;
    const bool valid = may_hide || options_.text ? is_valid_utf8(name) : true;
    if (may_hide && valid) continue;  // hidden: neither visited nor entered
    join(path_, level.dir, name);
    const bool may_enter = depth < options_.max_depth;
    const EntryKind kind =
        kind_at(options_, path_, item.type, !options_.every_kind || may_enter, may_enter, st);
    if (!options_.every_kind && kind != EntryKind::file && kind != EntryKind::folder) continue;
    const bool lossy = level.lossy || !valid;
    if (options_.text) {
      if (valid) {
        join(text_, level.text, name);
      } else {
        join(text_, level.text, lossy_utf8(name));
      }
    }
    // A followed link back to a folder of this descent would never let the walk end.
    const bool enter = kind == EntryKind::folder && may_enter &&
                       !(options_.follow_links && on_descent(depth, st.st_dev, st.st_ino));
    if ((kind == EntryKind::file || options_.every_kind) && depth >= options_.min_depth &&
        !visit({path_, text_, name, kind, lossy, depth})) {
      return WalkedRoot::folder;
    }
    if (enter) {
      Level& child = level_at(depth);  // may move `level`
      child.dir.assign(path_);
      child.text.assign(text_);
      child.lossy = lossy;
      child.dev = st.st_dev;
      child.ino = st.st_ino;
      list(child);  // an unreadable folder has no entries
      ++depth;
    }
  }
  return WalkedRoot::folder;
}

bool Walker::on_descent(std::size_t depth, dev_t dev, ino_t ino) const {
  for (std::size_t d = 0; d < depth; ++d) {
    if (levels_[d].dev == dev && levels_[d].ino == ino) return true;
  }
  return false;
}

Walker::Level& Walker::level_at(std::size_t depth) {
  if (levels_.size() <= depth) levels_.resize(depth + 1);
  return levels_[depth];
}

// The folder's entries, "." and ".." left out; false when it can't be opened. Read with one
// buffer for the whole walk: a directory stream per folder would cost an allocation (and the
// allocator's housekeeping) each time.
bool Walker::list(Level& level) {
  level.names.clear();
  level.items.clear();
  level.next = 0;
  const base::UniqueFd fd(::open(level.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  if (!buffer_) buffer_.reset(new char[kListingBuffer]);
  while (true) {
    const ssize_t n = ::getdents64(fd.get(), buffer_.get(), kListingBuffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer_.get() + at);
      at += d->d_reclen;
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      level.items.push_back({static_cast<std::uint32_t>(level.names.size()),
                             static_cast<std::uint32_t>(name.size()), d->d_type});
      level.names += name;
    }
  }
  if (options_.sorted) {
    const std::string_view names(level.names);
    std::sort(level.items.begin(), level.items.end(), [names](const Item& a, const Item& b) {
      return names.substr(a.offset, a.size) < names.substr(b.offset, b.size);
    });
  }
  return true;
}

}  // namespace ot::core
