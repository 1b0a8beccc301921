// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "core/walk.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// Full Unicode lower-casing, with a shortcut for the usual all-ASCII name.
void append_lower(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out.resize(start + s.size());
  char* dst = out.data() + start;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.resize(start);
      out += text::to_lower(s);
      return;
    }
    *dst++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

std::string lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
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

// The entry of a path text that is already valid UTF-8: splitting the text at "/" and "." is
// splitting the bytes, since no replaced sequence holds either.
FileEntry entry_of_text(std::string text) {
  FileEntry entry;
  const auto name = last_name(text);
  if (!name) {
    entry.name = text;
  } else {
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
      entry.name = std::string(*name);
    } else {
      entry.name = std::string(name->substr(0, dot));
      entry.ext = lower(name->substr(dot + 1));
    }
  }
  entry.path = std::move(text);
  return entry;
}

class Collector {
 public:
  // A later input can repeat a path of an earlier one, and a name made valid by replacement can
  // repeat one written that way: from then on every path is checked against all taken so far.
  // Until then paths can't repeat (one walk lists each entry once), and nothing is hashed.
  void start_checking() {
    if (checking_) return;
    checking_ = true;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      index(e, std::hash<std::string_view>{}(entries_[e].path));
    }
  }

  void take(std::string path_text) {
    if (!checking_) {
      add(std::move(path_text));
      return;
    }
    const std::size_t hash = std::hash<std::string_view>{}(path_text);
    if (contains(path_text, hash)) return;
    add(std::move(path_text));
    index(entries_.size() - 1, hash);
  }

  std::vector<FileEntry> finish() && {
    auto& keys = keys_;
    const std::string_view all(key_text_);
    std::stable_sort(keys.begin(), keys.end(), [all](const Key& a, const Key& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      if (a.size <= 16 || b.size <= 16) return a.size < b.size;
      return all.substr(a.offset + 16, a.size - 16) < all.substr(b.offset + 16, b.size - 16);
    });
    // Put the entries in key order in place, one permutation cycle at a time.
    std::vector<std::size_t> from(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) from[i] = keys[i].index;
    for (std::size_t start = 0; start < from.size(); ++start) {
      if (from[start] == start) continue;
      FileEntry held = std::move(entries_[start]);
      std::size_t at = start;
      while (from[at] != start) {
        const std::size_t next = from[at];
        entries_[at] = std::move(entries_[next]);
        from[at] = at;
        at = next;
      }
      entries_[at] = std::move(held);
      from[at] = at;
    }
    return std::move(entries_);
  }

 private:
  // The sort key is made while the name is at hand: lower-cased into one shared buffer (UTF-8
  // byte order is code point order), with its first sixteen bytes as two numbers, big-endian and
  // zero-padded, where most comparisons end (names hold no NUL, so padding never ties).
  struct Key {
    std::uint64_t high, low;
    std::size_t offset, index;
    std::uint32_t size;
  };

  void add(std::string path_text) {
    entries_.push_back(entry_of_text(std::move(path_text)));
    const std::size_t offset = key_text_.size();
    append_lower(key_text_, entries_.back().name);
    Key key{0, 0, offset, entries_.size() - 1,
            static_cast<std::uint32_t>(key_text_.size() - offset)};
    const char* bytes = key_text_.data() + offset;
    for (std::size_t b = 0; b < 16; ++b) {
      const std::uint64_t byte = b < key.size ? static_cast<unsigned char>(bytes[b]) : 0u;
      (b < 8 ? key.high : key.low) = ((b < 8 ? key.high : key.low) << 8) | byte;
    }
    keys_.push_back(key);
  }

  struct Slot {
    std::size_t hash = 0, entry = 0;  // entry number plus one; zero is a free slot
  };

  bool contains(std::string_view path_text, std::size_t hash) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].entry != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && entries_[slots_[i].entry - 1].path == path_text) return true;
    }
    return false;
  }

  void index(std::size_t entry, std::size_t hash) {
    if ((indexed_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> old(std::max<std::size_t>(1024, slots_.size() * 2));
      old.swap(slots_);
      for (const Slot& s : old) {
        if (s.entry != 0) place(s);
      }
    }
    place({hash, entry + 1});
    ++indexed_;
  }

  void place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  // The path texts already taken, once checking started: open addressing over entry numbers,
  // so no path is stored twice.
  bool checking_ = false;
  std::vector<Slot> slots_;
  std::size_t indexed_ = 0;
  std::vector<FileEntry> entries_;
  std::vector<Key> keys_;
  std::string key_text_;
};

}  // namespace

std::vector<FileEntry> expand(const std::vector<std::string>& path_texts) {
  Collector collector;
  // Links below a folder are neither followed nor listed; folders keep the system's order.
  Walker walker({.text = true});
  bool first = true;
  for (const auto& text : path_texts) {
    if (!first) collector.start_checking();
    first = false;
    const auto path = path_from_text(text);
    if (!path) continue;
    walker.walk(path->native(), text, [&](const WalkEntry& e) {
      if (e.lossy) collector.start_checking();
      collector.take(std::string(e.text));
      return true;
    });
  }
  return std::move(collector).finish();
}

FileEntry to_file_entry(const fs::path& path) {
  return entry_of_text(path_text(path));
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
