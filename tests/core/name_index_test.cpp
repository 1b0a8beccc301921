// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/name_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ot::core {
namespace {

struct Item {
  std::uint32_t folder;
  std::string name;
};

auto keys_of(const std::vector<Item>& items) {
  return [&items](std::uint32_t i) { return NameKey{items[i].folder, items[i].name}; };
}

// Random plans from a small pool of folders and names, so that many items share a key, some
// keys differ only in their folder, and the index is filled past the size it was made for;
// checked against a map of the first holder of each key.
TEST(NameIndex, AnswersTheFirstHolderOfEachKeyAsAMapOfThemWould) {
  const std::string names[] = {"a.mkv", "b.mkv", "Show - S01E01.mkv",    "Show - S01E02.mkv",
                               "",      "A.mkv", std::string("a\0b", 3), "b.mkv.part"};
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const std::size_t count = random() % 400;
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      items.push_back({static_cast<std::uint32_t>(random() % 5),
                       names[random() % std::size(names)] + std::to_string(random() % 20)});
    }
    // Sized for a part of the plan only now and then, so that growing is tried as well.
    const std::size_t planned = random() % 3 == 0 ? count / 4 : count;
    NameIndex index(planned, keys_of(items));
    std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> model;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto [it, first] = model.emplace(std::make_pair(items[i].folder, items[i].name), i);
      ASSERT_EQ(index.insert(i), it->second) << "item " << i;
      ASSERT_EQ(index.size(), model.size());
    }
    for (std::uint32_t folder = 0; folder < 6; ++folder) {
      for (const auto& base : names) {
        for (int n = 0; n < 21; ++n) {
          const std::string name = base + std::to_string(n);
          const auto it = model.find({folder, name});
          const auto found = index.find({folder, name});
          if (it == model.end()) {
            EXPECT_FALSE(found.has_value()) << folder << " " << name;
          } else {
            EXPECT_EQ(found, it->second) << folder << " " << name;
          }
        }
      }
    }
    EXPECT_LE(2 * index.size(), index.slot_count());
  }
}

}  // namespace
}  // namespace ot::core
