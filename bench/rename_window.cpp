// A 10,000-file move run confirmed in the real window, beside the same run through the
// command-line mode on the same tree. The window's figure is confirm-to-results, timed inside the
// page: from the click on the confirm button until the results are on the list and the status
// line (the batch crosses the bridge, the files move, history.json is written, the list takes
// the new paths). The command-line figure is the whole mode in-process: collection, guesses,
// render, the moves and the report. Needs a display (run under xvfb-run -a).
//
//   xvfb-run -a build/release/bench/bench_rename_window

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "app/cli.h"
#include "app/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr const char* kScheme = "{name} - done";

fs::path work;
ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
double best_window = std::numeric_limits<double>::infinity();
double best_cli = std::numeric_limits<double>::infinity();

// kFiles empty episode files in 50 folders, as a season pack library would hold them.
void make_tree(const fs::path& root) {
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder =
        root / ("Show " + std::to_string(i / 200)) / ("Season " + std::to_string(i % 200 / 20 + 1));
    if (i % 20 == 0) fs::create_directories(folder);
    std::ofstream(folder /
                  ("Show." + std::to_string(i / 200) + ".S" + std::to_string(i % 200 / 20 + 1) +
                   "E" + std::to_string(i % 20 + 1) + ".720p.WEB-DL.x264-GRP.mkv"));
  }
}

fs::path fresh_tree(const char* name) {
  const fs::path tree = work / name;
  fs::remove_all(tree);
  fs::copy(work / "template", tree, fs::copy_options::recursive);
  // Every run starts from an empty history, so each writes a file of the same size.
  fs::remove(work / "config" / "history.json");
  return tree;
}

bool prepare_window_run(const fs::path& tree) {
  app->fake_dialogs().folder = tree;
  auto ok = [](auto r) { return static_cast<bool>(r); };
  if (!ok(page->click(".list-icon-button[title=\"Clear\"]"))) return false;
  if (!ok(page->click(".load-menu .list-icon-button"))) return false;
  if (!ok(page->click(".load-menu-popup button", "Select Folder…"))) return false;
  const std::string rows =
      "document.querySelectorAll('.list-card')[0].querySelectorAll('.list-row').length === " +
      std::to_string(kFiles);
  if (!page->wait_for(rows, std::chrono::seconds(120))) return false;
  if (!page->value("!!document.querySelector('#expression')").value_or(false) &&
      !ok(page->click(".list-icon-button[title=\"Naming Scheme\"]"))) {
    return false;
  }
  if (!ok(page->fill("#expression", kScheme))) return false;
  if (!page->wait_for(
          "[...document.querySelectorAll('.list-card')[1].querySelectorAll('.list-row-text')]"
          ".every((e) => e.textContent.endsWith(' - done'))",
          std::chrono::seconds(120))) {
    return false;
  }
  if (!ok(page->click(".rename-actions .action-button.primary", "Rename"))) return false;
  if (!page->wait_for(
          "document.querySelectorAll('.modal-plan-row').length === " + std::to_string(kFiles),
          std::chrono::seconds(60))) {
    return false;
  }
  return ok(page->click("[aria-label=\"What to do with these files\"] button", "Rename")) &&
         ok(page->click("[aria-label=\"What to do when the computed name already exists\"] button",
                        "Skip"));
}

void BM_WindowMoveRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = fresh_tree("window");
    if (!prepare_window_run(tree)) {
      state.SkipWithError("the panel did not get ready for the run");
      return;
    }
    state.ResumeTiming();
    auto ms = page->value(
        "await new Promise((done) => {"
        "  const wanted = 'Renamed " +
        std::to_string(kFiles) +
        " files.';"
        "  const t0 = performance.now();"
        "  const seen = () => [...document.querySelectorAll('.status-bar')].some((e) => "
        "e.textContent.trim() === wanted);"
        "  new MutationObserver((_, observer) => {"
        "    if (seen()) { observer.disconnect(); done(performance.now() - t0); }"
        "  }).observe(document.body, {subtree: true, childList: true, characterData: true});"
        "  document.querySelector('.modal-actions .action-button.primary').click();"
        "})");
    if (!ms || !ms->is_number()) {
      state.SkipWithError("the run did not report");
      return;
    }
    const double seconds = ms->get<double>() / 1000;
    state.SetIterationTime(seconds);
    best_window = std::min(best_window, seconds);
    if (!fs::exists(tree / "Show 0" / "Season 1" / "Show.0.S1E1.720p.WEB-DL.x264-GRP - done.mkv")) {
      state.SkipWithError("the files were not moved");
      return;
    }
  }
}
BENCHMARK(BM_WindowMoveRun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CommandLineMoveRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = fresh_tree("cli");
    std::ostringstream out, err;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const int code = ot::app::cli::run(
        {"-rename", "--format", kScheme, "--action", "move", tree.string()}, out, err);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    best_cli = std::min(best_cli, seconds);
    if (code != 0 || out.str().find(std::to_string(kFiles) + " renamed") == std::string::npos) {
      state.SkipWithError(("the command-line run failed: " + err.str()).c_str());
      return;
    }
  }
}
BENCHMARK(BM_CommandLineMoveRun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char templ[] = "/tmp/ot-bench-rename-window-XXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  work = templ;
  make_tree(work / "template");
  // The command-line mode reads its settings through the same directory rule; keep it away from
  // the user's own.
  setenv("XDG_CONFIG_HOME", (work / "xdg").c_str(), 1);
  ot::test::FakeAppHandle handle(work / "config");
  app = &handle;
  ot::app::TaskRuntime runtime;
  auto ran = ot::test::run_page(handle, runtime, [&](ot::test::PageSession& session) {
    page = &session;
    benchmark::RunSpecifiedBenchmarks();
  });
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!ran) {
    std::fprintf(stderr, "bench_rename_window: %s\n", ran.error().c_str());
    return 1;
  }
  if (best_window < std::numeric_limits<double>::infinity() &&
      best_cli < std::numeric_limits<double>::infinity()) {
    std::printf("confirm-to-results in the window, best: %8.1f ms\n", best_window * 1000);
    std::printf("command-line move run, best:         %8.1f ms\n", best_cli * 1000);
    std::printf("window / command line (goal <= 1.5):  %8.2fx\n", best_window / best_cli);
  }
  return 0;
}
