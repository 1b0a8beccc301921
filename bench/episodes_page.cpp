// SPDX-License-Identifier: GPL-3.0-or-later
// A 500-episode season in the Episodes panel of the real window, from the moment its answer
// reaches the page to the moment its rows are on screen. The answer comes from a loopback TVmaze
// double through the real dispatcher; the page's bridge is wrapped only to note when the answer
// arrives. Each iteration mounts the panel afresh and searches once. Two figures per iteration:
// the rows in the document and laid out, and the next frame after that (a frame after they were
// painted). Goal: at most 100 ms. Needs a display: xvfb-run -a
// build/release/bench/bench_episodes_page

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "commands/runtime.h"
#include "core/web/endpoints.h"
#include "support/fake_app.h"
#include "support/http_double.h"
#include "support/page_window.h"

namespace {

namespace fs = std::filesystem;
using ot::test::HttpDouble;
using ot::test::PageSession;

constexpr int kEpisodes = 500;
PageSession* session = nullptr;

std::string season_reply() {
  std::string body = "[";
  for (int i = 1; i <= kEpisodes; ++i) {
    if (i > 1) body += ',';
    body += R"({"season":1,"number":)" + std::to_string(i) + R"(,"name":"Episode title number )" +
            std::to_string(i) + R"(","airdate":"2020-01-)" + (i % 28 < 9 ? "0" : "") +
            std::to_string(i % 28 + 1) + "\"}";
  }
  return body + "]";
}

// Runs in the page: a fresh panel, one search, and the two times after the answer arrived.
constexpr const char* kSearchOnce = R"js(
  const handler = window.webkit.messageHandlers.olvane;
  // The handler object is a wrapper that the engine may drop and make anew between runs, losing
  // what was set on it: wrapped again whenever the wrapping is gone, and kept alive meanwhile.
  if (!handler.postMessage.noting) {
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => post(message).then((reply) => {
      if (message.includes('"browse_episodes"')) window.__answerAt = performance.now();
      return reply;
    });
    handler.postMessage.noting = true;
    window.__notingHandler = handler;
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  document.querySelector('[data-tab="subtitles"]').click();
  await frame();
  document.querySelector('[data-tab="episodes"]').click();
  await frame();
  const series = document.getElementById('episodes-series');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(series, 'Long Show');
  series.dispatchEvent(new Event('input', { bubbles: true }));
  await frame();
  const results = document.querySelector('.episodes-results');
  const shown = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (results.querySelectorAll('.episodes-row').length !== 500) return;
      observer.disconnect();
      void document.body.offsetHeight; // layout now, not at the next frame
      resolve(performance.now());
    });
    observer.observe(results, { childList: true });
  });
  window.__answerAt = undefined;
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Browse').click();
  const laidOut = await shown;
  await frame();
  const painted = performance.now();
  if (window.__answerAt === undefined) throw new Error('no answer was noted');
  return [laidOut - window.__answerAt, painted - window.__answerAt];
)js";

// The time reported is answer to the next frame; the counters give the median and the fastest
// of those (a shared machine's load spreads them widely) and the mean time to laid-out rows.
void BM_EpisodesSeasonOf500Shown(benchmark::State& state) {
  double laid_out_total = 0;
  std::vector<double> shown;
  for (auto _ : state) {
    auto times = session->value("(async () => {" + std::string(kSearchOnce) + "})()");
    if (!times || !times->is_array() || times->size() != 2) {
      state.SkipWithError(times ? "the page answered no times" : times.error().c_str());
      return;
    }
    laid_out_total += (*times)[0].get<double>();
    shown.push_back((*times)[1].get<double>());
    state.SetIterationTime(shown.back() / 1000);
  }
  std::sort(shown.begin(), shown.end());
  state.counters["laid_out_ms"] = laid_out_total / static_cast<double>(shown.size());
  state.counters["median_ms"] = shown[shown.size() / 2];
  state.counters["fastest_ms"] = shown.front();
}
BENCHMARK(BM_EpisodesSeasonOf500Shown)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("GSETTINGS_BACKEND", "memory", 0);
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    unsetenv(name);
  }

  HttpDouble tvmaze;
  tvmaze.on("GET", "/search/shows",
            HttpDouble::Reply::json(200, R"([{"score":0.9,"show":{"id":1,"name":"Long Show"}}])"));
  tvmaze.on("GET", "/shows/1/episodes", HttpDouble::Reply::json(200, season_reply()));

  std::string dir = (fs::temp_directory_path() / "ot-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  ot::test::FakeAppHandle app(fs::path(dir) / "config");
  app.services().endpoints.tvmaze = tvmaze.url();
  ot::app::settings::StoredSettings settings;
  settings.tv_metadata_source = ot::app::TvMetadataSource::Tvmaze;
  if (!ot::app::settings::save(app, settings)) return 1;

  int status = 0;
  {
    ot::commands::TaskRuntime runtime;
    auto ran = ot::test::run_page(app, runtime, [&](PageSession& page) {
      session = &page;
      benchmark::RunSpecifiedBenchmarks();
    });
    if (!ran) {
      std::fprintf(stderr, "bench_episodes_page: %s\n", ran.error().c_str());
      status = 1;
    }
  }
  fs::remove_all(dir);
  benchmark::Shutdown();
  return status;
}
