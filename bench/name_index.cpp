// SPDX-License-Identifier: GPL-3.0-or-later
// A plan's index of its items by name, for 100,000 items over 4,200 folders with names as the
// command line's benchmark makes them: the index keyed by path text that the planner built
// (each name copied with its resolved folder into a string of its own, the map grown as it
// fills), beside core/name_index.h (folder number and a view of the name; slots made once).
// Each inserts every item's target and then looks every item's source up, as the planner does
// with its claimants and movers. Counters: the heap each keeps (bytes_per_item, from mallinfo2
// around the build) and the items per second.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/name_index.h"

namespace {

constexpr std::uint32_t kItems = 100'000, kFolders = 4'200;

struct Plan {
  std::vector<std::string> folders;  // resolved folder texts
  std::vector<std::uint32_t> folder;
  std::vector<std::string> source_names, target_names;
};

const Plan& plan() {
  static const Plan p = [] {
    Plan made;
    for (std::uint32_t f = 0; f < kFolders; ++f) {
      made.folders.push_back(fmt::format(
          "/tmp/ot-bench-cli-a1b2c3/t100k/shows/Night River {}/Season {:02}", f / 4, f % 4 + 1));
    }
    for (std::uint32_t i = 0; i < kItems; ++i) {
      made.folder.push_back(i % kFolders);
      made.source_names.push_back(fmt::format(
          "Night.River.{}.S01E{:02}.1080p.WEB-DL.DDP5.1.x264-GRP{}.mkv", i, i % 20, i % 7));
      made.target_names.push_back(fmt::format(
          "Night River {} - S01E{:02} - 1080p WEB-DL x264 [GRP{}].mkv", i, i % 20, i % 7));
    }
    return made;
  }();
  return p;
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

void BM_PathTextMap(benchmark::State& state) {
  const Plan& p = plan();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    std::unordered_map<std::string, int> claimant, mover;
    for (std::uint32_t i = 0; i < kItems; ++i) {
      claimant.emplace(p.folders[p.folder[i]] + '/' + p.target_names[i], static_cast<int>(i));
      mover.emplace(p.folders[p.folder[i]] + '/' + p.source_names[i], static_cast<int>(i));
    }
    std::size_t hits = 0;
    for (std::uint32_t i = 0; i < kItems; ++i)
      hits += mover.count(p.folders[p.folder[i]] + '/' + p.target_names[i]);
    bytes = heap_in_use() - before;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["bytes_per_item"] = static_cast<double>(bytes) / kItems;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kItems);
}
BENCHMARK(BM_PathTextMap)->Unit(benchmark::kMillisecond);

void BM_NameIndex(benchmark::State& state) {
  const Plan& p = plan();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    ot::core::NameIndex claimant(kItems, [&](std::uint32_t i) {
      return ot::core::NameKey{p.folder[i], p.target_names[i]};
    });
    ot::core::NameIndex mover(kItems, [&](std::uint32_t i) {
      return ot::core::NameKey{p.folder[i], p.source_names[i]};
    });
    for (std::uint32_t i = 0; i < kItems; ++i) {
      claimant.insert(i);
      mover.insert(i);
    }
    std::size_t hits = 0;
    for (std::uint32_t i = 0; i < kItems; ++i)
      hits += mover.find({p.folder[i], p.target_names[i]}).has_value();
    bytes = heap_in_use() - before;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["bytes_per_item"] = static_cast<double>(bytes) / kItems;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kItems);
}
BENCHMARK(BM_NameIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
