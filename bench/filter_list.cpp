// SPDX-License-Identifier: GPL-3.0-or-later
// The Filter and List panels in the real window with the real back end, timed inside the page
// with performance.now():
//  - List: with 1,000 and 10,000 files loaded and scanned, one edit of the format until the last
//    row shows its new line (every line is rendered anew through render_expression), and until
//    the frame after it (goal: 1,000 files at most 250 ms, 10,000 at most 10x that);
//  - Filter: with 10,000 files scanned, one chip click or one change of the name filter until the
//    match count and rows are redrawn, and the frame after it (goal: at most 50 ms).
// The time reported is to the frame after the change; the counters give the time to the changed
// document (dom_ms) and the load with its scan (load_s). Needs a display: bench/filter_list.sh
// runs it under Xvfb.
//   OT_BENCH_DIR   where the files are made (default TMPDIR or /tmp)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
fs::path root;

// Empty files under release-style names: TV episodes of several seasons with a mix of tags, half
// .mkv and half .mp4 (so an extension chip covers half of them).
std::vector<fs::path> make_files(int count) {
  const fs::path dir = root / std::to_string(count);
  fs::create_directories(dir);
  static const char* const resolutions[] = {"720p", "1080p", "2160p", "480p"};
  static const char* const codecs[] = {"x264", "x265", "XviD"};
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Show.Name.S" + std::to_string(10 + i / 1000) + "E" +
                             std::to_string(100 + i % 1000) + "." + resolutions[i % 4] + "." +
                             codecs[i % 3] + (i % 2 ? ".mkv" : ".mp4");
    files.push_back(dir / name);
    std::ofstream(files.back()).put('\n');
  }
  return files;
}

// Opens the panel afresh, loads the files and waits until their scan has been applied; the
// seconds it took, or a negative number when it did not happen.
double load(const std::string& tab, const std::vector<fs::path>& files, const std::string& done) {
  app->fake_dialogs().files = files;
  const std::string other = tab == "list" ? "filter" : "list";
  if (!page->click("[data-tab=\"" + other + "\"]") || !page->click("[data-tab=\"" + tab + "\"]"))
    return -1;
  const auto t0 = std::chrono::steady_clock::now();
  if (!page->click("." + tab + "-toolbar .action-button", "Load Files…")) return -1;
  if (!page->wait_for(done, std::chrono::minutes(5))) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `change` in the page and waits until `ready` holds, checked on every change of the
// panel's document; answers "[ms to the changed document, ms to the frame after it]".
std::string timed_change(const std::string& panel, const std::string& change,
                         const std::string& ready) {
  return "const panel = document.querySelector('" + panel + "');" +
         "const setValue = (el, v) => {"
         "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);"
         "  el.dispatchEvent(new Event('input', {bubbles: true})); };"
         "const t0 = performance.now();"
         "await new Promise((done, fail) => {"
         "  setTimeout(() => fail(new Error('no change within 30 s')), 30000);"
         "  const observer = new MutationObserver(() => {"
         "    if (!(" +
         ready +
         ")) return;"
         "    observer.disconnect(); done(); });"
         "  observer.observe(panel, {subtree: true, childList: true, characterData: true, "
         "attributes: true});" +
         change +
         "});"
         "const dom = performance.now() - t0;"
         "await new Promise((r) => requestAnimationFrame(() => r()));"
         "return [dom, performance.now() - t0];";
}

// One iteration: `script(i)` in the page; reports the frame time, counts the document time.
template <typename Script>
void run_changes(benchmark::State& state, double load_s, Script script) {
  double dom_total = 0;
  int i = 0;
  for (auto _ : state) {
    const tl::expected<std::string, std::string> r = page->eval(script(i++));
    const nlohmann::json times = nlohmann::json::parse(r ? *r : "null", nullptr, false);
    if (!times.is_array() || times.size() != 2) {
      auto shown =
          page->eval("return document.querySelector('.main-content').innerText.slice(0, 600)");
      state.SkipWithError(("change " + std::to_string(i) +
                           " did not show: " + (r ? *r : r.error()) + "; the panel shows " +
                           (shown ? *shown : shown.error()))
                              .c_str());
      return;
    }
    dom_total += times[0].get<double>();
    state.SetIterationTime(times[1].get<double>() / 1000);
  }
  state.counters["dom_ms"] = dom_total / static_cast<double>(state.iterations());
  state.counters["load_s"] = load_s;
}

void BM_ListFormatEdit(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string n = std::to_string(count);
  const std::vector<fs::path> files = make_files(count);
  const double load_s =
      load("list", files,
           "document.querySelector('.list-status') && document.querySelector('.list-match-count')"
           ".textContent === '" +
               n + " of " + n + " lines rendered'");
  if (load_s < 0) {
    state.SkipWithError("the List panel did not load the files");
    return;
  }
  // pick_files orders by the lower-cased stem; the names differ only in their numbers.
  std::string last_name;
  for (const fs::path& f : files) {
    if (f.filename().string() > last_name) last_name = f.filename().string();
  }
  // The last line is drawn once the panel is scrolled to the end.
  if (!page->eval(
          "const p = document.querySelector('.list-results'); p.scrollTop = p.scrollHeight; "
          "return null;") ||
      !page->wait_for("[...document.querySelectorAll('.list-row')].some((r) => "
                      "r.getBoundingClientRect().bottom <= "
                      "document.querySelector('.list-results').getBoundingClientRect().bottom && "
                      "r.querySelector('.list-row-name').textContent === " +
                      ot::test::js_text(last_name) + ")")) {
    state.SkipWithError("the last row is not in view");
    return;
  }
  run_changes(state, load_s, [&](int i) {
    const std::string suffix = " #" + std::to_string(i);
    return timed_change(
        ".list-panel",
        "setValue(document.querySelector('.list-format-input'), '{name}" + suffix + "');",
        "[...panel.querySelectorAll('.list-row')].some((r) => r.querySelector('.list-row-name')"
        ".textContent === " +
            ot::test::js_text(last_name) +
            " && r.querySelector('.list-row-line').textContent.endsWith('" + suffix + "'))");
  });
}
BENCHMARK(BM_ListFormatEdit)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The bridge's share of a format edit: render_expression calls with a scanned file's bindings, all
// at once, with nothing drawn.
void BM_RenderCallsAlone(benchmark::State& state) {
  const std::string count = std::to_string(state.range(0));
  const std::string body =
      "const post = window.webkit.messageHandlers.olvane;"
      "const bindings = {name: 'Show.Name.S10E100.720p.x264', ext: 'mkv', n: 'Show Name', "
      "'show name': 'Show Name', s00e00: 'S10E100', season: '10', 'season number': '10', "
      "episode: '100', 'episode number': '100', vf: '720p', resolution: '720p', vc: 'x264', "
      "'video codec': 'x264', 'file size': '1 B'};"
      "const t0 = performance.now();"
      "await Promise.all(Array.from({length: " +
      count +
      "}, (_, i) => post.postMessage(JSON.stringify({cmd: 'render_expression', args: {expression: "
      "'{name} #' + i, bindings, series: 'bench', run: 1}}))));"
      "return performance.now() - t0;";
  for (auto _ : state) {
    auto ms = page->eval(body);
    if (!ms) {
      state.SkipWithError(ms.error().c_str());
      return;
    }
    state.SetIterationTime(std::stod(*ms) / 1000);
  }
}
BENCHMARK(BM_RenderCallsAlone)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

const std::string kFilterScanned = "document.querySelector('.filter-status')";

void BM_FilterChipToggle(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const double load_s = load("filter", make_files(count), kFilterScanned);
  if (load_s < 0) {
    state.SkipWithError("the Filter panel did not load the files");
    return;
  }
  // Unselecting MKV drops half the rows; selecting it again brings them back.
  run_changes(state, load_s, [&](int i) {
    const int shown = i % 2 == 0 ? count / 2 : count;
    const std::string count_text =
        std::to_string(shown) + " of " + std::to_string(count) + " files match";
    return timed_change(".filter-panel",
                        "panel.querySelector('.filter-chip[data-value=\"mkv\"]').click();",
                        "panel.querySelector('.filter-match-count').textContent === '" +
                            count_text + "' && panel.querySelector('.filter-row')");
  });
}
BENCHMARK(BM_FilterChipToggle)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_FilterNameTyped(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const double load_s = load("filter", make_files(count), kFilterScanned);
  if (load_s < 0) {
    state.SkipWithError("the Filter panel did not load the files");
    return;
  }
  // ".2160P." then ".": a quarter of the names hold the first, every name the second.
  run_changes(state, load_s, [&](int i) {
    const bool narrow = i % 2 == 0;
    const int shown = narrow ? count / 4 : count;
    const std::string count_text =
        std::to_string(shown) + " of " + std::to_string(count) + " files match";
    return timed_change(".filter-panel",
                        std::string("setValue(panel.querySelector('.filter-name-input'), '") +
                            (narrow ? ".2160P." : ".") + "');",
                        "panel.querySelector('.filter-match-count').textContent === '" +
                            count_text + "' && panel.querySelector('.filter-row')");
  });
}
BENCHMARK(BM_FilterNameTyped)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto dir = ot::bench::make_work_dir("filter-list");
  if (!dir) return 1;
  root = *dir;
  int status = 0;
  ot::test::FakeAppHandle handle(root / "config");
  app = &handle;
  ot::commands::TaskRuntime runtime;
  auto ran = ot::test::run_page(handle, runtime, [&](ot::test::PageSession& session) {
    page = &session;
    benchmark::RunSpecifiedBenchmarks();
  });
  if (!ran) {
    std::fprintf(stderr, "bench_filter_list: %s\n", ran.error().c_str());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  benchmark::Shutdown();
  return status;
}
