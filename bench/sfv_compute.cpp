// SPDX-License-Identifier: GPL-3.0-or-later
// The SFV panel's Compute on 1 GiB of files in the real window, beside the back end's own
// compute_checksums over the same files. Each iteration times both on a warm page cache, one
// right after the other in alternating order: the back end called directly, and the page from
// the click on "Compute" to the rendered rows (timed inside the page with performance.now()).
// The time reported is the page's; the counters give the best of each, the ratio of the two
// bests and the median of the paired ratios (goal: at most 1.1x). Needs a display:
// bench/sfv_compute.sh runs it under Xvfb.
//   OT_BENCH_DIR   where the 1 GiB of files is made (default TMPDIR or /tmp)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "commands/sfv.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 8;
constexpr std::size_t kFileBytes = std::size_t{128} << 20;  // 8 x 128 MiB = 1 GiB

ot::test::PageSession* page = nullptr;
std::vector<std::string> paths;

bool make_files(const fs::path& dir) {
  std::string block(std::size_t{1} << 20, '\0');
  unsigned x = 12345;
  for (int f = 0; f < kFiles; ++f) {
    const fs::path p = dir / ("Show.S01E0" + std::to_string(f + 1) + ".mkv");
    std::ofstream out(p, std::ios::binary);
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
      for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) return false;
    paths.push_back(p.string());
  }
  return true;
}

// Clicks "Compute" and waits in the page until its button is enabled again with every row shown;
// the milliseconds in between.
const std::string kComputeInPage = R"(
  const panel = document.querySelector('.sfv-panel');
  const button = [...panel.querySelectorAll('.sfv-actions button')].find((b) => b.textContent === 'Compute');
  if (!button) throw new Error('no Compute button');
  const rows = )" + std::to_string(kFiles) +
                                   R"(;
  const t0 = performance.now();
  await new Promise((done, fail) => {
    const observer = new MutationObserver(() => {
      if (button.disabled) return;
      observer.disconnect();
      if (panel.querySelectorAll('.sfv-row .sfv-row-checksum').length === rows) done();
      else fail(new Error(document.querySelector('.sfv-status')?.textContent ?? 'no rows'));
    });
    observer.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
    button.click();
  });
  return performance.now() - t0;
)";

void BM_SfvCompute(benchmark::State& state, ot::core::ChecksumKind kind, const char* label) {
  if (!page->click(".action-segmented-option", label)) {
    state.SkipWithError("no kind button");
    return;
  }
  // Both read the files once unmeasured, so both start from a warm page cache.
  benchmark::DoNotOptimize(ot::commands::compute_checksums(paths, kind));
  std::vector<double> backend_times, page_times, ratios;
  bool page_first = false;
  for (auto _ : state) {
    // Which one goes first alternates, so a drift in the machine's load favours neither.
    double backend = 0, in_page = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == page_first) {
        auto ms = page->eval(kComputeInPage);
        if (!ms) {
          state.SkipWithError(("the page's Compute failed: " + ms.error()).c_str());
          return;
        }
        in_page = std::stod(*ms) / 1000;
      } else {
        const auto t0 = std::chrono::steady_clock::now();
        auto answer = ot::commands::compute_checksums(paths, kind);
        backend = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (answer.size() != paths.size() || !answer[0]["checksum"].is_string()) {
          state.SkipWithError("the back end computed nothing");
          return;
        }
      }
    }
    page_first = !page_first;
    state.SetIterationTime(in_page);
    backend_times.push_back(backend);
    page_times.push_back(in_page);
    ratios.push_back(in_page / backend);
  }
  const auto best = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  };
  std::sort(ratios.begin(), ratios.end());
  state.counters["backend_best_s"] = best(backend_times);
  state.counters["page_best_s"] = best(page_times);
  state.counters["ratio_of_best"] = best(page_times) / best(backend_times);
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(kFileBytes));
}

BENCHMARK_CAPTURE(BM_SfvCompute, crc32, ot::core::ChecksumKind::Crc32, "CRC32 (.sfv)")
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SfvCompute, md5, ot::core::ChecksumKind::Md5, "MD5")
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SfvCompute, sha1, ot::core::ChecksumKind::Sha1, "SHA-1")
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto made = ot::bench::make_work_dir("sfv");
  if (!made) return 1;
  const fs::path dir = *made;
  int status = 0;
  if (!make_files(dir)) {
    std::fputs("bench_sfv_compute: could not write the files\n", stderr);
    status = 1;
  } else {
    ot::test::FakeAppHandle app(dir / "config");
    std::vector<fs::path> picked(paths.begin(), paths.end());
    app.fake_dialogs().files = picked;
    ot::commands::TaskRuntime runtime;
    auto ran = ot::test::run_page(app, runtime, [&](ot::test::PageSession& session) {
      page = &session;
      const bool loaded =
          session.click("[data-tab=\"sfv\"]") &&
          session.wait_for("document.querySelector('.sfv-panel')") &&
          session.click(".sfv-toolbar > button", "Load Files…") &&
          session.wait_for("document.querySelector('.sfv-loaded-count').textContent === '" +
                           std::to_string(kFiles) + " files loaded'");
      if (!loaded) {
        std::fputs("bench_sfv_compute: the panel did not load the files\n", stderr);
        status = 1;
        return;
      }
      benchmark::RunSpecifiedBenchmarks();
    });
    if (!ran) {
      std::fprintf(stderr, "bench_sfv_compute: %s\n", ran.error().c_str());
      status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  benchmark::Shutdown();
  return status;
}
