// SPDX-License-Identifier: GPL-3.0-or-later
// Large folders in the real window: a folder of 500 and then of 100,000 files loaded into the
// Rename panel until both cards show rows, beside the command line's `--action test` run over
// the same folder (in-process); the window's peak memory (this process, which is the window
// shell, and WebKit's web process) after each; and, with 50,000 files loaded, a click on a row
// through XTest until the screen shows the row selected.
// Needs a display with a window manager: bench/window.sh runs it under Xvfb with openbox.
//
//   bench/window.sh build/release/bench/bench_large_folder_window

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli.h"
#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "window_run.h"
#include "work_dir.h"
#include "x_input.h"

namespace {

namespace fs = std::filesystem;
using ot::bench::Clock;

fs::path work;
ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
ot::bench::XInput* input = nullptr;

// `count` empty episode files, 100 to a season folder.
fs::path make_tree(int count) {
  const fs::path root = work / ("media-" + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("Show " + std::to_string(i / 1000)) /
                            ("Season " + std::to_string(i % 1000 / 100 + 1));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder /
                  ("Show." + std::to_string(i / 1000) + ".S" + std::to_string(i % 1000 / 100 + 1) +
                   "E" + std::to_string(i % 100 + 1) + ".720p.WEB-DL.x264-GRP.mkv"));
  }
  return root;
}

// Peak resident memory in KiB of a process, from /proc.
long peak_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// This process and every WebKit process it started.
long window_peak_kib() {
  long total = peak_kib("self");
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) total += peak_kib(pid);
  }
  return total;
}

// From the click on "Select Folder…" until both cards hold the folder's rows; milliseconds.
std::optional<double> load_ms(const fs::path& tree, int count) {
  app->fake_dialogs().folder = tree;
  if (!page->click(".list-icon-button[title=\"Clear\"]") ||
      !page->click(".load-menu .list-icon-button")) {
    return std::nullopt;
  }
  (void)page->wait_for("!!document.querySelector('.load-menu-popup button')");
  auto ms = page->value(
      "await new Promise((done) => {"
      "  const n = '" +
      std::to_string(count) +
      "';"
      "  const shown = (card) => { const b = document.querySelector(`[data-card=\"${card}\"] "
      ".list-card-body`);"
      "    return b?.dataset.rows === n && !!b.querySelector('.list-row'); };"
      "  const t0 = performance.now();"
      "  const check = () => { if (shown('original') && shown('new')) { void "
      "document.body.offsetHeight;"
      "    done(performance.now() - t0); return true; } return false; };"
      "  new MutationObserver((_, o) => { if (check()) o.disconnect(); })"
      "    .observe(document.body, {subtree: true, childList: true, attributes: true});"
      "  [...document.querySelectorAll('.load-menu-popup button')].find((b) => "
      "b.textContent.trim() === 'Select Folder…').click();"
      "})");
  if (!ms || !ms->is_number()) return std::nullopt;
  return ms->get<double>();
}

double cli_test_ms(const fs::path& tree) {
  std::ostringstream out, err;
  const auto t0 = Clock::now();
  (void)ot::cli::run({"-rename", "--format", "{name} - done", "--action", "test", tree.string()},
                     out, err);
  return ot::bench::ms_between(t0, Clock::now());
}

void load_beside_command_line(benchmark::State& state, int count) {
  const fs::path tree = make_tree(count);
  for (auto _ : state) {
    const auto window = load_ms(tree, count);
    if (!window) {
      state.SkipWithError("the folder's rows did not show");
      return;
    }
    const double cli = cli_test_ms(tree);
    state.SetIterationTime(*window / 1000);
    state.counters["window_ms"] = *window;
    state.counters["cli_test_ms"] = cli;
    state.counters["ratio"] = *window / cli;
    state.counters["window_peak_MiB"] = static_cast<double>(window_peak_kib()) / 1024;
  }
}

void BM_Load500Files(benchmark::State& state) {
  load_beside_command_line(state, 500);
}
BENCHMARK(BM_Load500Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Load100000Files(benchmark::State& state) {
  load_beside_command_line(state, 100000);
}
BENCHMARK(BM_Load100000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// With 50,000 files loaded: a click on a row of the Original Files card until the screen shows a
// change in that row (its selection colour); each of ten rows once.
void BM_RowClickWith50000Files(benchmark::State& state) {
  const fs::path tree = make_tree(50000);
  if (!load_ms(tree, 50000)) {
    state.SkipWithError("the folder's rows did not show");
    return;
  }
  ot::bench::pump_for(2000);
  for (auto _ : state) {
    std::vector<double> latencies;
    for (int row = 1; row <= 10; ++row) {
      auto at = page->value(
          "(() => { const r = document.querySelectorAll('[data-card=\"original\"] .list-row')[" +
          std::to_string(row) +
          "]?.getBoundingClientRect();"
          "return r ? [r.left, r.top, r.width, r.height] : null; })()");
      if (!at || !at->is_array()) {
        state.SkipWithError("no row to click");
        return;
      }
      int ox = 0, oy = 0;
      input->page_origin(ox, oy);
      const ot::bench::Rect r{ox + static_cast<int>((*at)[0].get<double>()) + 2,
                              oy + static_cast<int>((*at)[1].get<double>()) + 2,
                              static_cast<int>((*at)[2].get<double>()) - 4,
                              static_cast<int>((*at)[3].get<double>()) - 4};
      // The pointer rests on the row first: its hover colour is not the click's effect.
      input->move(r.x + r.width / 2, r.y + r.height / 2);
      ot::bench::pump_for(300);
      const auto before = input->pixels(r);
      const auto t0 = Clock::now();
      input->click(r.x + r.width / 2, r.y + r.height / 2);
      bool changed = false;
      while (!changed && ot::bench::ms_between(t0, Clock::now()) < 5000) {
        ot::bench::pump_ready();
        changed = input->pixels(r) != before;
      }
      if (!changed) {
        state.SkipWithError("the click never showed");
        return;
      }
      latencies.push_back(ot::bench::ms_between(t0, Clock::now()));
      ot::bench::pump_for(300);
    }
    const double mid = ot::bench::median(latencies);
    state.SetIterationTime(mid / 1000);
    state.counters["click_to_paint_median_ms"] = mid;
  }
}
BENCHMARK(BM_RowClickWith50000Files)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto dir = ot::bench::make_work_dir("large-folder-window");
  if (!dir) return 1;
  work = *dir;
  return ot::bench::run_in_window("bench_large_folder_window", work, app,
                                  [&](ot::test::PageSession& session) {
                                    page = &session;
                                    ot::bench::XInput x;
                                    input = &x;
                                    benchmark::RunSpecifiedBenchmarks();
                                  });
}
