// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/input_walk.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/walk.h"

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

// Links are followed everywhere, each folder's entries taken in name order.
constexpr WalkOptions kInputWalk{.follow_links = true, .sorted = true};

void collect_with(Walker& walker, const std::filesystem::path& path,
                  std::vector<std::string>& out) {
  walker.walk(path.native(), [&](const WalkEntry& e) {
    out.emplace_back(e.path);
    return true;
  });
}

}  // namespace

void collect(const std::filesystem::path& path, std::vector<std::string>& out) {
  Walker walker(kInputWalk);
  collect_with(walker, path, out);
}

std::vector<std::string> expand_inputs(const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::string> found;
  Walker walker(kInputWalk);
  for (const auto& input : inputs) collect_with(walker, input, found);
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
