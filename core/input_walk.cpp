// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/input_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/paths.h"

namespace ot::core {
namespace {

// ---------------------------------------------------------------------------------------------
// Path order

// Encodes a path's components so that comparing two keys byte by byte is the path order and
// equal keys are equal paths. Each component is a kind byte (root < "." < ".." < name), the
// name's bytes, and a NUL, which no name contains, so a name sorts before its extensions.
std::string sort_key(std::string_view p) {
  std::string key;
  key.reserve(p.size() + 8);
  bool at_start = true;
  std::size_t i = 0;
  if (!p.empty() && p.front() == '/') {
    key.append("\x01", 1).push_back('\0');
    at_start = false;
  }
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view component = p.substr(i, j - i);
    i = j + 1;
    if (component.empty()) continue;
    if (component == ".") {
      if (at_start) key.append("\x02", 1).push_back('\0');
    } else if (component == "..") {
      key.append("\x03", 1).push_back('\0');
    } else {
      key.push_back('\x04');
      key.append(component);
      key.push_back('\0');
    }
    at_start = false;
  }
  return key;
}

// ---------------------------------------------------------------------------------------------
// Walk

struct DirId {
  dev_t dev;
  ino_t ino;
};

void collect_path(std::string path, std::vector<DirId>& descent, std::vector<std::string>& out);

struct Entry {
  std::string name;
  unsigned char type;
};

bool is_hidden(std::string_view name) {
  return !name.empty() && name.front() == '.' && is_valid_utf8(name);
}

void walk_folder(const std::string& dir, const struct stat& st, std::vector<DirId>& descent,
                 std::vector<std::string>& out) {
  // A link back to a folder already being walked would never end the descent.
  for (const DirId& d : descent) {
    if (d.dev == st.st_dev && d.ino == st.st_ino) return;
  }
  std::vector<Entry> entries;
  {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    while (const dirent* e = ::readdir(handle)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || is_hidden(name)) continue;
      entries.push_back({std::string(name), e->d_type});
    }
    // Closed before descending, so a deep tree does not hold one descriptor per level.
    ::closedir(handle);
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  const bool needs_slash = dir.empty() || dir.back() != '/';
  descent.push_back({st.st_dev, st.st_ino});
  for (Entry& e : entries) {
    std::string child;
    child.reserve(dir.size() + 1 + e.name.size());
    child.append(dir);
    if (needs_slash) child.push_back('/');
    child.append(e.name);
    if (e.type == DT_REG) {
      out.emplace_back(std::move(child));  // a plain file: no need to ask the system again
    } else {
      collect_path(std::move(child), descent, out);
    }
  }
  descent.pop_back();
}

void collect_path(std::string path, std::vector<DirId>& descent, std::vector<std::string>& out) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // missing, dangling link, refused: passed over
  if (S_ISREG(st.st_mode)) {
    out.emplace_back(std::move(path));
  } else if (S_ISDIR(st.st_mode)) {
    walk_folder(path, st, descent, out);
  }
}

}  // namespace

void collect(const std::filesystem::path& path, std::vector<std::string>& out) {
  std::vector<DirId> descent;
  collect_path(path.native(), descent, out);
}

std::vector<std::string> expand_inputs(const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::string> found;
  for (const auto& input : inputs) collect(input, found);
  if (found.size() < 2) return found;

  // One folder given alone is walked in order already: checked pair by pair, so the common case
  // holds no key per file.
  bool in_order = true, repeats = false;
  std::string last_key = sort_key(found.front());
  for (std::size_t i = 1; i < found.size() && in_order; ++i) {
    std::string key = sort_key(found[i]);
    const int order = last_key.compare(key);
    in_order = order <= 0;
    repeats = repeats || order == 0;
    last_key = std::move(key);
  }
  if (in_order) {
    // The first spelling collected stays.
    if (repeats) {
      found.erase(std::unique(found.begin(), found.end(),
                              [](const auto& a, const auto& b) { return path_equal(a, b); }),
                  found.end());
    }
    return found;
  }

  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (const auto& p : found) keys.push_back(sort_key(p));
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> result;
  result.reserve(found.size());
  const std::string* previous = nullptr;
  for (const std::size_t i : order) {
    if (previous != nullptr && *previous == keys[i]) continue;  // first spelling collected stays
    previous = &keys[i];
    result.push_back(std::move(found[i]));
  }
  return result;
}

bool path_less(std::string_view a, std::string_view b) {
  return sort_key(a) < sort_key(b);
}

bool path_equal(std::string_view a, std::string_view b) {
  return sort_key(a) == sort_key(b);
}

}  // namespace ot::core
