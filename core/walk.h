// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one directory walker. The window's file intake, the command line's input collection and
// the looks into a single folder's names differ only in their rules, which WalkOptions holds.

#include <sys/types.h>  // dev_t, ino_t

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ot::core {

struct WalkOptions {
  // Entries whose names are valid UTF-8 and begin with "." are visited (and entered) too. A
  // name that is not valid UTF-8 is never hidden, whatever its first byte.
  bool hidden = false;
  // Symbolic links below the root are followed to what they name, and a folder already being
  // walked higher up on the same descent (by device and inode) is not entered again, so a link
  // cycle ends. Otherwise a link below the root is an entry of another kind.
  bool follow_links = false;
  // Each folder's entries in the byte order of their names; otherwise in the order the system
  // lists them.
  bool sorted = false;
  // Every entry is visited, folders and other kinds included; otherwise regular files only.
  bool every_kind = false;
  // Each path is given as text as well: the root's text joined with the names below it, each
  // made lossy UTF-8.
  bool text = false;
  // The depths visited: the root is depth 0, its own entries depth 1. A folder at max_depth is
  // not entered.
  std::size_t min_depth = 0;
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();
};

// Every name in one folder, whatever it names, with nothing looked up.
inline constexpr WalkOptions kFolderNames{
    .hidden = true, .every_kind = true, .min_depth = 1, .max_depth = 1};

enum class EntryKind : unsigned char {
  file,    // a regular file
  folder,  // a directory
  other,   // a link not followed, a device, pipe or socket, or an entry that can't be looked at
  unknown  // not looked up: the listing did not say, and the walk had no need to know
};

struct WalkEntry {
  std::string_view path;  // the root joined with the names below it, as bytes
  std::string_view text;  // with WalkOptions::text, the path as text; empty otherwise
  std::string_view name;  // the entry's own name; the whole root for the root itself
  EntryKind kind;
  bool lossy;  // with WalkOptions::text: some name below the root was not valid UTF-8
  std::size_t depth;
};

// What the root was: a regular file, a folder that was listed (or not entered for max_depth),
// or nothing to walk (missing, another kind, or a folder that can't be listed).
enum class WalkedRoot : unsigned char { nothing, file, folder };

// Walks depth first, each folder's content right after the folder itself, the root followed
// if it is a link. Folders are read whole and closed before descending, so a deep tree never
// holds many descriptors; what can't be read below the root is passed over in silence. One
// walker can walk many roots: its buffers are kept from walk to walk.
class Walker {
 public:
  // Answers whether to go on; false ends the walk.
  using Visit = std::function<bool(const WalkEntry&)>;

  explicit Walker(WalkOptions options) : options_(options) {}

  WalkedRoot walk(std::string_view root, const Visit& visit) { return walk(root, {}, visit); }
  // `root_text` is the root as text, for WalkOptions::text.
  WalkedRoot walk(std::string_view root, std::string_view root_text, const Visit& visit);

 private:
  struct Item {
    std::uint32_t offset, size;
    unsigned char type;  // d_type
  };
  struct Level {
    std::string dir;    // the folder's bytes
    std::string text;   // the folder as text
    std::string names;  // the listed names, back to back
    std::vector<Item> items;
    std::size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    bool lossy = false;
  };

  Level& level_at(std::size_t depth);
  bool list(Level& level);
  bool on_descent(std::size_t depth, dev_t dev, ino_t ino) const;

  WalkOptions options_;
  std::unique_ptr<char[]> buffer_;  // the system's listing, for every folder in turn
  std::vector<Level> levels_;
  std::string path_, text_;  // the entry at hand
};

}  // namespace ot::core
