// SPDX-License-Identifier: GPL-3.0-or-later
// The History dialog in the real window opened on the largest history (50 batches of 10,000
// files), timed inside the page with performance.now(): from the click on "History" until all
// 50 batches are listed (the time), until every batch's entries are read too
// (entries_read_ms), and the longest gap between two of the page's frames over all of it. The
// dialog reads the log in pieces off the window's main thread; what list_rename_history, the
// whole list in one synchronous answer, would hold that thread for (called directly on the same
// file) is printed beside them. Needs a display: run it through bench/window.sh.
//
//   bench/window.sh build/release/bench/bench_history_window

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/history.h"
#include "commands/runtime.h"
#include "history_fixture.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "support/sandbox.h"

namespace {

constexpr int kBatches = 50;
constexpr int kEntries = 10000;

ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;

void BM_OpenHistory(benchmark::State& state) {
  double worst_gap = 0;
  double slowest_read = 0;
  double main_thread_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto started = std::chrono::steady_clock::now();
    const auto listed = ot::commands::list_rename_history(*app);
    main_thread_ms = std::max(main_thread_ms, std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
    benchmark::DoNotOptimize(listed.text.data());
    state.ResumeTiming();
    const std::string body =
        "let gap = 0, last = performance.now(), running = true;"
        "const tick = () => { const now = performance.now(); gap = Math.max(gap, now - last);"
        "  last = now; if (running) requestAnimationFrame(tick); };"
        "requestAnimationFrame(tick);"
        "await new Promise((r) => requestAnimationFrame(r));"
        "const t0 = performance.now();"
        "document.querySelector('[title=\"History\"]').click();"
        "while (document.querySelectorAll('.history-batch').length !== " +
        std::to_string(kBatches) +
        ") await new Promise((r) => setTimeout(r, 1));"
        "await new Promise((r) => requestAnimationFrame(r));"
        "const ms = performance.now() - t0;"
        "while (document.querySelector('.history-batch-entries[aria-busy]'))"
        "  await new Promise((r) => setTimeout(r, 1));"
        "await new Promise((r) => requestAnimationFrame(r));"
        "const read = performance.now() - t0;"
        "running = false;"
        "[...document.querySelectorAll('.modal-actions button')].find((b) => "
        "b.textContent === 'Close').click();"
        "await new Promise((r) => setTimeout(r, 50));"
        "return JSON.stringify([ms, gap, read]);";
    auto r = page->eval(body);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    const auto times = nlohmann::json::parse(nlohmann::json::parse(*r).get<std::string>());
    state.SetIterationTime(times[0].get<double>() / 1000);
    worst_gap = std::max(worst_gap, times[1].get<double>());
    slowest_read = std::max(slowest_read, times[2].get<double>());
  }
  state.counters["longest_frame_gap_ms"] = worst_gap;
  state.counters["entries_read_ms"] = slowest_read;
  state.counters["main_thread_list_ms"] = main_thread_ms;
}
BENCHMARK(BM_OpenHistory)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ot::test::Sandbox box;
  ot::test::FakeAppHandle handle(box / "config");
  ot::commands::TaskRuntime runtime;
  app = &handle;
  const auto dir = handle.config_dir();
  if (!dir || !ot::core::save_history_file(*dir / "history.json",
                                           ot::bench::made_history(kBatches, kEntries))) {
    std::fprintf(stderr, "bench_history_window: couldn't write the history\n");
    return 1;
  }
  auto ran = ot::test::run_page(handle, runtime, [&](ot::test::PageSession& session) {
    page = &session;
    benchmark::RunSpecifiedBenchmarks();
    page = nullptr;
  });
  if (!ran) {
    std::fprintf(stderr, "bench_history_window: %s\n", ran.error().c_str());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
