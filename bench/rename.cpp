// Moving 10,000 files within one folder through the rename engine, against a plain loop of
// rename(2) over the same kind of files, in one run. The ratio of the two times is printed at
// the end (goal: at most 1.3).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/rename.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10000;

double g_plain_seconds = 0, g_engine_seconds = 0;

std::string old_name(int i) {
  return fmt::format("show.s01e{}.720p.web-dl.mkv", i);
}
std::string new_name(int i) {
  return fmt::format("Show - S01E{} - Episode Title.mkv", i);
}

fs::path make_folder(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-bench-rename-" + tag + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path dir = templ;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = dir / old_name(i);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
    ::close(fd);
  }
  ::sync();
  return dir;
}

double plain_loop() {
  const fs::path dir = make_folder("plain");
  std::vector<std::pair<fs::path, fs::path>> moves;
  for (int i = 0; i < kFiles; ++i) moves.emplace_back(dir / old_name(i), dir / new_name(i));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [from, to] : moves) {
    if (::rename(from.c_str(), to.c_str()) != 0) std::abort();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir);
  return seconds;
}

double engine() {
  const fs::path dir = make_folder("engine");
  std::vector<ot::core::RenamePlanItem> plan;
  for (int i = 0; i < kFiles; ++i) plan.push_back({dir / old_name(i), new_name(i)});
  const auto start = std::chrono::steady_clock::now();
  const auto results = ot::core::execute_renames(plan, ot::core::RenameAction::Move,
                                                 ot::core::ConflictPolicy::AutoNumber);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& r : results) {
    if (r.outcome.status != ot::core::RenameOutcome::Status::Renamed) std::abort();
  }
  fs::remove_all(dir);
  return seconds;
}

// Both sides in one run, taking turns on fresh folders; the best of five of each goes into the
// ratio, since on a shared machine the best run is the one least disturbed.
void BM_RenameLoopVersusExecuteRenames(benchmark::State& state) {
  for (auto _ : state) {
    g_plain_seconds = g_engine_seconds = 1e9;
    for (int turn = 0; turn < 5; ++turn) {
      g_plain_seconds = std::min(g_plain_seconds, plain_loop());
      g_engine_seconds = std::min(g_engine_seconds, engine());
    }
  }
  state.counters["rename_loop_ms"] = g_plain_seconds * 1e3;
  state.counters["execute_renames_ms"] = g_engine_seconds * 1e3;
}

BENCHMARK(BM_RenameLoopVersusExecuteRenames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_plain_seconds > 0 && g_engine_seconds > 0) {
    std::printf(
        "moving %d files, best of 5: rename(2) loop %.1f ms, execute_renames %.1f ms, ratio %.2f "
        "(goal <= 1.30)\n",
        kFiles, g_plain_seconds * 1e3, g_engine_seconds * 1e3, g_engine_seconds / g_plain_seconds);
  }
  return 0;
}
