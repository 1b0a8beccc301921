// SPDX-License-Identifier: GPL-3.0-or-later
// File intake over a tree of 100,000 files (100 shows x 10 seasons x 100 episodes), against
// `find <tree> -type f` over the same tree, after one warm-up walk so both read from the cache.
// The two take turns, five runs each, and the best time of each side goes into the ratio printed
// at the end (goal: at most 1.5): on a shared machine the best run is the one least disturbed.
// The command line's input collection over the same tree takes its turn beside them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/input_walk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kShows = 100, kSeasons = 10, kEpisodes = 100;

double g_find_seconds = 0, g_expand_seconds = 0, g_inputs_seconds = 0;

const fs::path& tree() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-bench-expand-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    const fs::path dir = templ;
    for (int s = 0; s < kShows; ++s) {
      for (int season = 1; season <= kSeasons; ++season) {
        const fs::path folder = dir / fmt::format("Show {}", s) / fmt::format("Season {}", season);
        fs::create_directories(folder);
        for (int e = 1; e <= kEpisodes; ++e) {
          const fs::path p =
              folder / fmt::format("Show.{}.S{}E{}.1080p.WEB-DL.x264-GROUP.mkv", s, season, e);
          const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
          if (fd < 0) std::abort();
          ::close(fd);
        }
      }
    }
    return dir;
  }();
  return root;
}

double run_find() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string dir = tree().string();
  char find[] = "find", type[] = "-type", f[] = "f";
  char* argv[] = {find, dir.data(), type, f, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

double run_expand() {
  const std::vector<std::string> inputs = {tree().string()};
  const auto start = std::chrono::steady_clock::now();
  auto entries = ot::core::expand(inputs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (entries.size() != static_cast<std::size_t>(kShows * kSeasons * kEpisodes)) std::abort();
  benchmark::DoNotOptimize(entries);
  return seconds;
}

double run_expand_inputs() {
  const std::vector<fs::path> inputs = {tree()};
  const auto start = std::chrono::steady_clock::now();
  auto paths = ot::core::expand_inputs(inputs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (paths.size() != static_cast<std::size_t>(kShows * kSeasons * kEpisodes)) std::abort();
  benchmark::DoNotOptimize(paths);
  return seconds;
}

void BM_FindTypeFVersusExpand(benchmark::State& state) {
  tree();
  ::sync();
  run_find();  // warm the cache and the allocator
  run_expand();
  run_expand_inputs();
  for (auto _ : state) {
    g_find_seconds = g_expand_seconds = g_inputs_seconds = 1e9;
    for (int turn = 0; turn < 5; ++turn) {
      g_find_seconds = std::min(g_find_seconds, run_find());
      g_expand_seconds = std::min(g_expand_seconds, run_expand());
      g_inputs_seconds = std::min(g_inputs_seconds, run_expand_inputs());
    }
  }
  state.counters["find_ms"] = g_find_seconds * 1e3;
  state.counters["expand_ms"] = g_expand_seconds * 1e3;
  state.counters["expand_inputs_ms"] = g_inputs_seconds * 1e3;
}

BENCHMARK(BM_FindTypeFVersusExpand)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_find_seconds > 0 && g_expand_seconds > 0) {
    std::printf(
        "100,000 files, best of 5: find -type f %.1f ms, expand %.1f ms, ratio %.2f (goal <= "
        "1.50)\n",
        g_find_seconds * 1e3, g_expand_seconds * 1e3, g_expand_seconds / g_find_seconds);
    std::printf("command-line input collection %.1f ms, ratio to find %.2f\n",
                g_inputs_seconds * 1e3, g_inputs_seconds / g_find_seconds);
  }
  fs::remove_all(tree());
  return 0;
}
