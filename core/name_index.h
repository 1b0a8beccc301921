// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An index of a plan's items by one name each of them holds: a folder (by its number in the
// plan's folder table) and a name in it. The names stay where the plan keeps them: a slot holds
// an item's number and its name's hash, never the name's bytes, and the slots are allocated once
// for the whole plan. A batch of 100,000 files so costs 8 bytes a slot, two slots a file, and no
// rehash; a map keyed by path text copied each name into a node of its own and rehashed as it
// filled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ot::core {

struct NameKey {
  std::uint32_t folder = 0;
  std::string_view name;
  bool operator==(const NameKey&) const = default;
};

[[nodiscard]] inline std::uint64_t name_hash(const NameKey& key) {
  // The folder's number spread over the word, then mixed in with the name's hash.
  std::uint64_t h = std::hash<std::string_view>()(key.name);
  h ^= (static_cast<std::uint64_t>(key.folder) + 1) * 0x9E3779B97F4A7C15u;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 29;
  return h;
}

// `KeyOf` gives an item's key from its number: `NameKey key_of(std::uint32_t item)`. Keys must
// not change while the index is alive.
template <typename KeyOf>
class NameIndex {
 public:
  // Room for `items` keys at most half full; more are taken too (the slots then double).
  NameIndex(std::size_t items, KeyOf key_of) : key_of_(std::move(key_of)) {
    std::size_t capacity = 8;
    while (capacity < 2 * items) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }

  // The item that holds `key`, if any.
  [[nodiscard]] std::optional<std::uint32_t> find(const NameKey& key) const {
    const std::uint64_t h = name_hash(key);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.item == kEmpty) return std::nullopt;
      if (s.tag == tag && key_of_(s.item) == key) return s.item;
    }
  }

  // Adds `item` under its key unless another item holds that key: answers the holder, which is
  // `item` itself when it was added.
  std::uint32_t insert(std::uint32_t item) {
    const NameKey key = key_of_(item);
    const std::uint64_t h = name_hash(key);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t i = h & mask();
    for (;; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.item == kEmpty) break;
      if (s.tag == tag && key_of_(s.item) == key) return s.item;
    }
    slots_[i] = Slot{item, tag};
    if (++size_ * 2 > slots_.size()) grow();
    return item;
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t slot_count() const { return slots_.size(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t item = kEmpty;
    std::uint32_t tag = 0;  // the hash's high half: most keys that differ are told apart by it
  };

  [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.item == kEmpty) continue;
      std::size_t i = name_hash(key_of_(s.item)) & mask();
      while (slots_[i].item != kEmpty) i = (i + 1) & mask();
      slots_[i] = s;
    }
  }

  KeyOf key_of_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace ot::core
