// SPDX-License-Identifier: GPL-3.0-or-later
// Moving 10,000 files within one folder through the rename engine, against a plain loop of
// rename(2) over the same kind of files, in one run. The ratio of the two times is printed at
// the end (goal: at most 1.3). Also copying 200 files of 1 MiB, against a plain read/write loop
// with and without an fsync per file: a copy takes its name only once flushed, and the second
// ratio shows what that costs.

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
// Times the rename engine against plain loops of system calls, first for moves and then for
// copies. Each run fills a temporary folder of its own, works between two steady_clock readings
// and then removes the folder, so set-up and clean-up stay out of the seconds it returns. The
// benchmark functions keep the smallest seconds of several turns in globals, which main() reads
// afterwards to print the ratios. The library's own time for each benchmark covers all turns with
// their set-up, so the counters and printed lines are the figures to read.
constexpr int kFiles = 10000;

// Zero means not run: when a command-line filter leaves a benchmark out, main() skips its line.
double g_plain_seconds = 0, g_engine_seconds = 0;
constexpr int kCopies = 200;
constexpr std::size_t kCopyBytes = 1 << 20;
double g_copy_loop_seconds = 0, g_synced_loop_seconds = 0, g_engine_copy_seconds = 0;

// The folder makers and the timed loops both derive names from the index, so they must use the
// same function and range.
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
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir may be
  // taken from templ only afterwards.
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path dir = templ;
  // The sync() after this loop flushes the new files before the caller starts its clock, so that
  // their write-back does not disturb the timed part.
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
  // Paths are put together before the clock starts, leaving little but the rename calls to be
  // timed.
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

// The engine over the files named old_name(0 .. count-1) in `dir`, every one expected renamed;
// the folder is removed afterwards.
double engine_run(const fs::path& dir, int count, ot::core::RenameAction action,
                  ot::core::ConflictPolicy policy) {
  std::vector<ot::core::RenamePlanItem> plan;
  // The target is a bare name, while the source is a full path.
  for (int i = 0; i < count; ++i) plan.push_back({dir / old_name(i), new_name(i)});
  const auto start = std::chrono::steady_clock::now();
  const auto results = ot::core::execute_renames(plan, action, policy);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Checked after the clock has stopped. A run that left files undone would look too fast, so it
  // aborts instead of giving a figure.
  for (const auto& r : results) {
    if (r.outcome.status != ot::core::RenameOutcome::Status::Renamed) std::abort();
  }
  fs::remove_all(dir);
  return seconds;
}

// The folder is made while the arguments are evaluated, before the clock starts. The new names are
// distinct and not yet present, so the policy has no clash to settle.
double engine() {
  return engine_run(make_folder("engine"), kFiles, ot::core::RenameAction::Move,
                    ot::core::ConflictPolicy::AutoNumber);
}

// Both sides in one run, taking turns on fresh folders; the best of five of each goes into the
// ratio, since on a shared machine the best run is the one least disturbed.
void BM_RenameLoopVersusExecuteRenames(benchmark::State& state) {
  for (auto _ : state) {
    // A start value above any real run, so the first turn always replaces it.
    g_plain_seconds = g_engine_seconds = 1e9;
    for (int turn = 0; turn < 5; ++turn) {
      g_plain_seconds = std::min(g_plain_seconds, plain_loop());
      g_engine_seconds = std::min(g_engine_seconds, engine());
    }
  }
  state.counters["rename_loop_ms"] = g_plain_seconds * 1e3;
  state.counters["execute_renames_ms"] = g_engine_seconds * 1e3;
}

// One iteration already holds all five turns. More would only repeat them, since the minima are
// reset at the start of each iteration.
BENCHMARK(BM_RenameLoopVersusExecuteRenames)->Iterations(1)->Unit(benchmark::kMillisecond);

fs::path make_copy_sources(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-bench-copy-" + tag + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path dir = templ;
  const std::string content(kCopyBytes, 'x');
  for (int i = 0; i < kCopies; ++i) {
    const fs::path p = dir / old_name(i);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // A short write counts as a failure, so every source has its full 1 MiB.
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
      std::abort();
    ::close(fd);
  }
  ::sync();
  return dir;
}

double copy_loop(bool synced) {
  const fs::path dir = make_copy_sources(synced ? "synced" : "plain");
  // As large as one source file, so a file normally takes one read and one write, plus the read
  // that returns 0 at its end.
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCopies; ++i) {
    const int in = ::open((dir / old_name(i)).c_str(), O_RDONLY);
    const int out = ::open((dir / new_name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0) std::abort();
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), std::size_t(n)) != n) std::abort();
    }
    // Flushed file by file inside the timed part; with synced false the call is never made.
    if (synced && ::fdatasync(out) != 0) std::abort();
    ::close(in);
    ::close(out);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir);
  return seconds;
}

// Copies are also expected to report Renamed, as engine_run() accepts no other status.
double engine_copy() {
  return engine_run(make_copy_sources("engine"), kCopies, ot::core::RenameAction::Copy,
                    ot::core::ConflictPolicy::Skip);
}

void BM_CopyLoopsVersusExecuteRenames(benchmark::State& state) {
  for (auto _ : state) {
    g_copy_loop_seconds = g_synced_loop_seconds = g_engine_copy_seconds = 1e9;
    // Sources and copies exist together until a run ends, so the temporary folder may need about
    // 400 MiB.
    for (int turn = 0; turn < 3; ++turn) {
      g_copy_loop_seconds = std::min(g_copy_loop_seconds, copy_loop(false));
      g_synced_loop_seconds = std::min(g_synced_loop_seconds, copy_loop(true));
      g_engine_copy_seconds = std::min(g_engine_copy_seconds, engine_copy());
    }
  }
  state.counters["copy_loop_ms"] = g_copy_loop_seconds * 1e3;
  state.counters["synced_copy_loop_ms"] = g_synced_loop_seconds * 1e3;
  state.counters["execute_renames_copy_ms"] = g_engine_copy_seconds * 1e3;
}

BENCHMARK(BM_CopyLoopsVersusExecuteRenames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN() so that the ratios can be printed once the benchmarks
// have finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has taken out the flags it knows; whatever remains is reported and ends the
  // program.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Also keeps the division below from a zero divisor. A loop of 30 ms against 36 ms for the
  // engine prints 1.20; the goal is only printed and does not affect the exit code.
  if (g_plain_seconds > 0 && g_engine_seconds > 0) {
    std::printf(
        "moving %d files, best of 5: rename(2) loop %.1f ms, execute_renames %.1f ms, ratio %.2f "
        "(goal <= 1.30)\n",
        kFiles, g_plain_seconds * 1e3, g_engine_seconds * 1e3, g_engine_seconds / g_plain_seconds);
  }
  // The divisor is the synced loop because the engine flushes its copies too.
  if (g_copy_loop_seconds > 0 && g_synced_loop_seconds > 0 && g_engine_copy_seconds > 0) {
    std::printf(
        "copying %d files of 1 MiB, best of 3: read/write loop %.1f ms, with fdatasync %.1f ms, "
        "execute_renames %.1f ms, ratio to the synced loop %.2f\n",
        kCopies, g_copy_loop_seconds * 1e3, g_synced_loop_seconds * 1e3,
        g_engine_copy_seconds * 1e3, g_engine_copy_seconds / g_synced_loop_seconds);
  }
  return 0;
}
