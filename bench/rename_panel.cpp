// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel in the real window with the real dispatcher, timed inside the page with
// performance.now():
//   - preview fan-out: one edit of the naming scheme until the last "New Names" row shows the new
//     name, over 1,000 and 10,000 loaded files, beside the bare cost of as many render_expression
//     calls sent straight through the bridge;
//   - loading a 10,000-file folder until both cards show their rows, and the longest gap between
//     two frames meanwhile (how long the window could not answer);
//   - Match over 1,000 real media files beside the same probe and guess commands sent bare.
// Needs a display: run it under xvfb-run (bench/startup.sh shows how).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using ot::test::js_text;

ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
ot::test::Sandbox* sandbox = nullptr;

// A folder of `count` empty episode files (made once per size).
fs::path episode_folder(int count) {
  const fs::path dir = *sandbox / ("episodes-" + std::to_string(count));
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "Show.Name.S%02dE%03d.720p.WEB-DL.x264-GRP.mkv", 1 + i / 500,
                  i % 500);
    std::ofstream(dir / name);
  }
  return dir;
}

// A folder of `count` real media files: copies of the test fixtures under release names.
fs::path media_folder(int count) {
  const fs::path dir = *sandbox / ("media-" + std::to_string(count));
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  const fs::path fixtures = fs::path(OT_SOURCE_DIR) / "tests" / "data" / "media";
  const char* const sources[] = {"hevc_hev1_1280x720_24fps.mp4", "h264_aac_ac3_640x360.mkv",
                                 "h264_flac_1920x800.mkv", "vp9_opus_720x576.mp4"};
  for (int i = 0; i < count; ++i) {
    char name[96];
    if (i % 4 == 2)
      std::snprintf(name, sizeof name, "Movie.Number.%d.%d.1080p.BluRay.x264.mkv", i,
                    1950 + i % 70);
    else
      std::snprintf(name, sizeof name, "Show.Name.S%02dE%03d.720p.HDTV.x264-GRP.%s", 1 + i / 500,
                    i % 500, i % 4 == 0 ? "mp4" : "mkv");
    fs::copy_file(fixtures / sources[i % 4], dir / name);
  }
  return dir;
}

// Milliseconds a page script measured, or the benchmark's error.
bool measure(benchmark::State& state, const std::string& body, double& ms) {
  auto r = page->eval(body);
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return false;
  }
  ms = std::stod(*r);
  return true;
}

// Empties the list and loads `dir` through the folder chooser; waits for its rows.
bool load(benchmark::State& state, const fs::path& dir, int count) {
  app->fake_dialogs().folder = dir;
  const std::string body =
      "document.querySelector('[title=\"Clear\"]').click();"
      "await new Promise((r) => setTimeout(r, 0));"
      "document.querySelector('[data-card=\"original\"] .load-menu .list-icon-button').click();"
      "await new Promise((r) => setTimeout(r, 0));"
      "[...document.querySelectorAll('.load-menu-popup button')].find((b) => "
      "b.textContent === 'Select Folder…').click();"
      "const body = () => document.querySelector('[data-card=\"new\"] .list-card-body');"
      "while (Number(body().dataset.rows) !== " +
      std::to_string(count) +
      ") await new Promise((r) => setTimeout(r, 5));"
      "return 0;";
  double ignored = 0;
  return measure(state, body, ignored);
}

// Script text that waits until the last "New Names" row reads `text`.
std::string wait_last_row(const std::string& text) {
  return "const body = document.querySelector('[data-card=\"new\"] .list-card-body');"
         "body.scrollTop = body.scrollHeight;"
         "const last = () => { const row = body.lastElementChild;"
         "  return row?.classList.contains('list-row') ? "
         "row.querySelector('.list-row-text').textContent : null; };"
         "await new Promise((done) => {"
         "  if (last() === " +
         js_text(text) +
         ") return done();"
         "  const seen = new MutationObserver(() => { if (last() === " +
         js_text(text) +
         ") { seen.disconnect(); done(); } });"
         "  seen.observe(body, {subtree: true, childList: true, characterData: true}); });";
}

void open_editor() {
  (void)page->eval(
      "if (!document.querySelector('#expression')) "
      "document.querySelector('[title=\"Naming Scheme\"]').click(); return 0;");
}

void BM_PreviewFanOut(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = episode_folder(count);
  if (!load(state, dir, count)) return;
  open_editor();
  // The list ends with the folder's last file, in the order the back end listed it.
  auto last = page->eval(
      "const body = document.querySelector('[data-card=\"original\"] .list-card-body');"
      // a long list builds its last row once scrolled to the end
      "while (!body.lastElementChild?.classList.contains('list-row')) {"
      "  body.scrollTop = body.scrollHeight; await new Promise((r) => setTimeout(r, 20)); }"
      "const name = body.lastElementChild.querySelector('.list-row-text').textContent;"
      "return name.slice(0, name.lastIndexOf('.'));");
  if (!last) {
    state.SkipWithError(last.error().c_str());
    return;
  }
  const std::string last_stem = nlohmann::json::parse(*last).get<std::string>();
  int round = 0;
  for (auto _ : state) {
    const std::string suffix = " #" + std::to_string(++round);
    double ms = 0;
    const std::string body =
        "const input = document.querySelector('#expression');"
        "const t0 = performance.now();"
        "input.value = " +
        js_text("{name}" + suffix) +
        ";"
        "input.dispatchEvent(new Event('input', {bubbles: true}));" +
        wait_last_row(last_stem + suffix) + "return performance.now() - t0;";
    if (!measure(state, body, ms)) return;
    state.SetIterationTime(ms / 1000);
  }
  state.SetLabel(std::to_string(count) + " items");
}
BENCHMARK(BM_PreviewFanOut)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The same renders without the panel: one bridge call each, all at once.
void BM_BareRenderCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    double ms = 0;
    const std::string body =
        "const post = window.webkit.messageHandlers.olvane;"
        "const t0 = performance.now();"
        "await Promise.all(Array.from({length: " +
        std::to_string(count) +
        "}, (_, i) => post.postMessage(JSON.stringify({cmd: 'render_expression', args: "
        "{expression: '{name} #1', bindings: {name: 'Show.Name.S01E' + i, ext: 'mkv'}, series: "
        "'bench', "
        "run: 1}}))"
        ".then((r) => { if (!('ok' in JSON.parse(r))) throw new Error(r); })));"
        "return performance.now() - t0;";
    if (!measure(state, body, ms)) return;
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_BareRenderCalls)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// From the folder chooser's answer being asked for until both cards show rows; the longest frame
// gap meanwhile is the counter "longest_frame_gap_ms".
void BM_LoadFolder(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = episode_folder(count);
  double worst_gap = 0;
  double worst_gap_at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)page->eval(
        "document.querySelector('[title=\"Clear\"]').click();"
        "await new Promise((r) => setTimeout(r, 50)); return 0;");
    app->fake_dialogs().folder = dir;
    state.ResumeTiming();
    const std::string body =
        "let t0 = performance.now(); let gap = 0, gapAt = 0, last = performance.now(), running = "
        "true;"
        "const tick = () => { const now = performance.now(); if (now - last > gap) { gap = now - "
        "last; gapAt = now - t0; }"
        "  last = now; if (running) requestAnimationFrame(tick); };"
        "requestAnimationFrame(tick);"
        "document.querySelector('[data-card=\"original\"] .load-menu .list-icon-button').click();"
        "await new Promise((r) => setTimeout(r, 0));"
        "t0 = performance.now();"
        "[...document.querySelectorAll('.load-menu-popup button')].find((b) => "
        "b.textContent === 'Select Folder…').click();"
        "const shown = (card) => document.querySelectorAll(`[data-card=\"${card}\"] .list-row`)"
        "  .length > 0 && Number(document.querySelector(`[data-card=\"${card}\"] .list-card-body`)"
        "  .dataset.rows) === " +
        std::to_string(count) +
        ";"
        "while (!(shown('original') && shown('new'))) await new Promise((r) => setTimeout(r, 1));"
        "const ms = performance.now() - t0;"
        // keep watching the frames until the previews are in
        "while (document.querySelector('[data-card=\"new\"] .list-card-body').textContent"
        "  .includes('…')) await new Promise((r) => setTimeout(r, 5));"
        "await new Promise((r) => requestAnimationFrame(r));"
        "running = false;"
        "return JSON.stringify([ms, gap, gapAt]);";
    auto r = page->eval(body);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    auto pair = nlohmann::json::parse(nlohmann::json::parse(*r).get<std::string>());
    state.SetIterationTime(pair[0].get<double>() / 1000);
    if (pair[1].get<double>() > worst_gap) {
      worst_gap = pair[1].get<double>();
      worst_gap_at = pair[2].get<double>();
    }
  }
  state.counters["longest_frame_gap_ms"] = worst_gap;
  state.counters["gap_ended_at_ms"] = worst_gap_at;
}
BENCHMARK(BM_LoadFolder)->Arg(10000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Match from the click until the button reads "Match" again (the automatic Fetch Data stops at
// the missing token: nothing goes online).
void BM_Match(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!load(state, media_folder(count), count)) return;
  for (auto _ : state) {
    double ms = 0;
    const std::string body =
        "const button = document.querySelector('.rename-actions .action-button');"
        "const t0 = performance.now();"
        "button.click();"
        "await new Promise((r) => setTimeout(r, 0));"
        "while (button.disabled) await new Promise((r) => setTimeout(r, 1));"
        "return performance.now() - t0;";
    if (!measure(state, body, ms)) return;
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_Match)->Arg(1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The commands Match sends, sent straight through the bridge: one probe for every path beside
// the three guesses per file (the movie guess only where no episode was found).
void BM_BareMatchCommands(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = media_folder(count);
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path().string());
  for (auto _ : state) {
    double ms = 0;
    const std::string body =
        "const post = window.webkit.messageHandlers.olvane;"
        "const call = async (cmd, args) => { const r = JSON.parse(await post.postMessage("
        "  JSON.stringify({cmd, args}))); if (!('ok' in r)) throw new Error(r.err); return r.ok; };"
        "const paths = " +
        paths.dump() +
        ";"
        "const t0 = performance.now();"
        "await Promise.all([call('probe_media_files', {paths}), ...paths.map(async (p) => {"
        "  const filename = p.slice(p.lastIndexOf('/') + 1);"
        "  const release = call('guess_release_info', {filename});"
        "  const episode = await call('guess_episode', {filename});"
        "  if (!episode) await call('guess_movie', {filename});"
        "  await release; })]);"
        "return performance.now() - t0;";
    if (!measure(state, body, ms)) return;
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_BareMatchCommands)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ot::test::Sandbox box;
  ot::test::FakeAppHandle handle(box / "config");
  ot::commands::TaskRuntime runtime;
  sandbox = &box;
  app = &handle;
  auto ran = ot::test::run_page(handle, runtime, [&](ot::test::PageSession& session) {
    page = &session;
    benchmark::RunSpecifiedBenchmarks();
    page = nullptr;
  });
  if (!ran) {
    std::fprintf(stderr, "bench_rename_panel: %s\n", ran.error().c_str());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
