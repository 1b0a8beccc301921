// SPDX-License-Identifier: GPL-3.0-or-later
// A 10,000-file move run confirmed in the real window, beside the same run through the
// command-line mode on the same tree. The window's figure is confirm-to-results, timed inside the
// page: from the click on the confirm button until the results are on the list and the status
// line with the confirmation gone (the batch crosses the bridge, the files move, history.json is
// written, the list takes the new paths), including the layout of that view, which the frame
// showing it needs anyway. The command-line figure is the whole mode in-process: collection,
// guesses, render, the moves and the report. The back end's own share (the window's command
// called directly: the moves, the history batch and the JSON answer) is printed beside them; the
// rest of the window's figure is the bridge carrying the batch and its answer, and the page
// applying it. Needs a display (run under xvfb-run -a).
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

#include "cli/cli.h"
#include "commands/rename.h"
#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "window_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr const char* kScheme = "{name} - done";
// How a renamed file's row on the list ends.
constexpr const char* kRenamedEnd = " - done.mkv";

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

// Loads the tree, sets the scheme, waits for every preview and opens the confirmation; empty
// when ready, else the step that failed.
std::string prepare_window_run(const fs::path& tree) {
  app->fake_dialogs().folder = tree;
  if (!page->click(".list-icon-button[title=\"Clear\"]")) return "no Clear button";
  if (!page->click(".load-menu .list-icon-button") ||
      !page->click(".load-menu-popup button", "Select Folder…")) {
    return "no Select Folder…";
  }
  // Long lists build only the rows in view; the card body says how many it holds.
  const std::string count =
      "document.querySelector('[data-card=\"original\"] .list-card-body')?.dataset.rows";
  if (!page->wait_for(count + " === '" + std::to_string(kFiles) + "'", std::chrono::seconds(180))) {
    return "the folder's files did not arrive";
  }
  if (!page->value("!!document.querySelector('#expression')").value_or(false) &&
      !page->click(".list-icon-button[title=\"Naming Scheme\"]")) {
    return "no Naming Scheme button";
  }
  if (!page->fill("#expression", kScheme)) return "no scheme field";
  // The plan is built from the previews: wait until the last file's preview is in.
  if (!page->click(".rename-actions .action-button.primary", "Rename")) return "no Rename button";
  const std::string rows =
      "document.querySelector('.modal-actions .action-button.primary')?.textContent.trim()"
      ".endsWith(' " +
      std::to_string(kFiles) + " Files')";
  for (int i = 0; i < 600 && !page->wait_for(rows, std::chrono::milliseconds(500)); ++i) {
    if (page->value("!!document.querySelector('.modal-overlay')").value_or(false)) {
      (void)page->click(".modal-actions .action-button", "Cancel");
    }
    (void)page->click(".rename-actions .action-button.primary", "Rename");
  }
  if (!page->wait_for(rows, std::chrono::seconds(1))) return "the plan never held every file";
  if (!page->click("[aria-label=\"What to do with these files\"] button", "Rename") ||
      !page->click("[aria-label=\"What to do when the computed name already exists\"] button",
                   "Skip")) {
    return "no action or policy choice";
  }
  return "";
}

void BM_WindowMoveRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = fresh_tree("window");
    if (const std::string failed = prepare_window_run(tree); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    state.ResumeTiming();
    auto ms = page->value(
        "await new Promise((done) => {"
        "  const wanted = 'Renamed " +
        std::to_string(kFiles) +
        " files.';"
        "  const t0 = performance.now();"
        "  const seen = () => !document.querySelector('.modal-overlay') &&"
        "    [...document.querySelectorAll('.status-bar')].some("
        "      (e) => e.textContent.trim() === wanted) &&"
        "    !!document.querySelector('[data-card=\"original\"] .list-row-text')?.textContent"
        "      .endsWith(" +
        ot::test::js_text(kRenamedEnd) +
        ");"
        "  new MutationObserver((_, observer) => {"
        "    if (!seen()) return;"
        "    observer.disconnect();"
        "    void document.body.offsetHeight;"
        "    done(performance.now() - t0);"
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
    const int code =
        ot::cli::run({"-rename", "--format", kScheme, "--action", "move", tree.string()}, out, err);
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

// The window's command without the bridge and the page: the moves and the history batch, as the
// back end runs them for the window (the JSON answer built, not sent).
void BM_BackEndMoveRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path tree = fresh_tree("backend");
    std::vector<ot::core::RenamePlanItem> items;
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      if (e.is_regular_file())
        items.push_back({e.path(), e.path().stem().string() + " - done.mkv"});
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto answer = ot::commands::execute_rename(*app, items, ot::core::RenameAction::Move,
                                                     ot::core::ConflictPolicy::Skip);
    benchmark::DoNotOptimize(answer.text);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_BackEndMoveRun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char templ[] = "/tmp/ot-bench-rename-window-XXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  work = templ;
  make_tree(work / "template");
  if (const int status = ot::bench::run_in_window("bench_rename_window", work, app,
                                                  [&](ot::test::PageSession& session) {
                                                    page = &session;
                                                    benchmark::RunSpecifiedBenchmarks();
                                                  })) {
    return status;
  }
  if (best_window < std::numeric_limits<double>::infinity() &&
      best_cli < std::numeric_limits<double>::infinity()) {
    std::printf("confirm-to-results in the window, best: %8.1f ms\n", best_window * 1000);
    std::printf("command-line move run, best:         %8.1f ms\n", best_cli * 1000);
    std::printf("window / command line (goal <= 1.5):  %8.2fx\n", best_window / best_cli);
  }
  return 0;
}
