#include "core/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_set>

#include "core/paths.h"
#include "core/text.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing, with a shortcut for the usual all-ASCII name.
std::string lower(std::string_view s) {
  if (!is_ascii(s)) return text::to_lower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The last name component of a path's bytes, or nullopt when there is none ("/", "..", "").
std::optional<std::string_view> last_name(std::string_view s) {
  while (true) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.remove_suffix(1);  // a trailing "." component doesn't count
      continue;
    }
    break;
  }
  const std::size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

class Collector {
 public:
  void take(std::string path_text) {
    if (!seen_.insert(path_text).second) return;
    entries_.push_back(to_file_entry(fs::path(std::move(path_text))));
  }

  // Depth first, each folder's content right after the folder, in listing order. Folders are
  // read whole and closed before descending, so a deep tree never holds many descriptors.
  void walk(const std::string& root) {
    struct Level {
      std::string dir;
      std::vector<std::pair<std::string, unsigned char>> items;  // name, d_type
      std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({root, list(root), 0});
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.items.size()) {
        stack.pop_back();
        continue;
      }
      const auto& [name, type] = level.items[level.next++];
      if (name[0] == '.' && is_valid_utf8(name)) continue;  // hidden: neither listed nor entered
      std::string path = join(level.dir, name);
      unsigned char kind = type;
      if (kind == DT_UNKNOWN) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) continue;
        kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      if (kind == DT_REG) {
        take(lossy_utf8(path));
      } else if (kind == DT_DIR) {
        auto items = list(path);
        stack.push_back({std::move(path), std::move(items), 0});
      }
    }
  }

  std::vector<FileEntry> finish() && {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& e : entries_) keys.push_back(lower(e.name));
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    // UTF-8 byte order is code point order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries_.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries_[i]));
    return sorted;
  }

 private:
  static std::string join(const std::string& dir, const std::string& name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
  }

  // The folder's entries in the order the system lists them; an unreadable folder has none.
  static std::vector<std::pair<std::string, unsigned char>> list(const std::string& dir) {
    std::vector<std::pair<std::string, unsigned char>> items;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
    if (!handle) return items;
    while (const dirent* d = ::readdir(handle.get())) {
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      items.emplace_back(std::string(name), d->d_type);
    }
    return items;
  }

  std::unordered_set<std::string> seen_;
  std::vector<FileEntry> entries_;
};

}  // namespace

std::vector<FileEntry> expand(const std::vector<std::string>& path_texts) {
  Collector collector;
  for (const auto& text : path_texts) {
    auto path = path_from_text(text);
    if (!path || path->empty()) continue;
    struct stat st{};
    if (::stat(path->c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collector.walk(path->native());
    } else if (S_ISREG(st.st_mode)) {
      collector.take(text);
    }
  }
  return std::move(collector).finish();
}

FileEntry to_file_entry(const fs::path& path) {
  FileEntry entry;
  entry.path = path_text(path);
  const auto name = last_name(path.native());
  if (!name) {
    entry.name = entry.path;
    return entry;
  }
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    entry.name = lossy_utf8(*name);
  } else {
    entry.name = lossy_utf8(name->substr(0, dot));
    entry.ext = lower(lossy_utf8(name->substr(dot + 1)));
  }
  return entry;
}

Json to_json(const FileEntry& entry) {
  Json j = Json::object();
  j["path"] = entry.path;
  j["name"] = entry.name;
  j["ext"] = entry.ext;
  return j;
}

Json to_json(const std::vector<FileEntry>& entries) {
  Json j = Json::array();
  for (const auto& e : entries) j.push_back(to_json(e));
  return j;
}

}  // namespace ot::core
