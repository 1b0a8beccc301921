// SPDX-License-Identifier: GPL-3.0-or-later
// A slow naming scheme in the real window: 50 files loaded in the Rename panel and a scheme whose
// every render spends the script language's limits, so each change of it starts 50 slow renders.
// Meanwhile, through XTest, as a user's own input:
//   - a click on a row of the Original Files card, sent right after a change of the scheme, until
//     the screen shows that row changed (its selection colour);
//   - a key typed at the end of the scheme field until the screen shows it (the key itself starts
//     the run of renders).
// Both are the median of 5 (goal: 300 ms each). Two schemes: the one of a user's report, and one
// that spends the limits in five segments, so that each render takes five times as long.
// Needs a display with a window manager: bench/window.sh runs it under Xvfb with openbox.
//
//   bench/window.sh build/release/bench/bench_slow_scheme_window

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_app.h"
#include "support/page_window.h"
#include "window_run.h"
#include "work_dir.h"
#include "x_input.h"

namespace {

namespace fs = std::filesystem;
using ot::bench::Clock;

constexpr int kFiles = 50;
constexpr int kTries = 5;

fs::path work;
ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
ot::bench::XInput* input = nullptr;

const std::string kSlowSegment =
    R"({let s = "x".repeat(1000000); let t = ""; for i in 0..10 { t = s.replace("x","y"); } n})";

std::string scheme(int segments) {
  if (segments == 1) return kSlowSegment;
  std::string text = "{n} ";
  for (int i = 0; i < segments; ++i) text += kSlowSegment;
  return text;
}

bool loaded = false;

// The folder's 50 files in the Rename panel, with the naming-scheme editor open.
bool load_files(benchmark::State& state) {
  if (loaded) return true;
  if (!ot::bench::load_folder(*page, *app, work / "media", kFiles)) {
    state.SkipWithError("the folder's files did not arrive");
    return false;
  }
  if (!page->value("!!document.querySelector('#expression')").value_or(false) &&
      !page->click(".list-icon-button[title=\"Naming Scheme\"]")) {
    state.SkipWithError("no Naming Scheme button");
    return false;
  }
  loaded = true;
  return true;
}

// Sets the scheme as typing does; the run of renders it starts goes on after this returns.
bool set_scheme(const std::string& text) {
  return page->fill("#expression", text).has_value();
}

// The rectangle of the first element that `element` (a script expression) gives, on the screen,
// `inset` pixels inside its edges.
std::optional<ot::bench::Rect> screen_rect(const std::string& element, int inset) {
  auto at = page->value("(() => { const r = (" + element +
                        ")?.getBoundingClientRect();"
                        "return r ? [r.left, r.top, r.width, r.height] : null; })()");
  if (!at || !at->is_array()) return std::nullopt;
  int ox = 0, oy = 0;
  input->page_origin(ox, oy);
  return ot::bench::Rect{ox + static_cast<int>((*at)[0].get<double>()) + inset,
                         oy + static_cast<int>((*at)[1].get<double>()) + inset,
                         static_cast<int>((*at)[2].get<double>()) - 2 * inset,
                         static_cast<int>((*at)[3].get<double>()) - 2 * inset};
}

// Milliseconds from `t0` until the rectangle's pixels differ from `before`; none after 10 s.
std::optional<double> until_changed(const ot::bench::Rect& r,
                                    const std::vector<std::uint32_t>& before,
                                    Clock::time_point t0) {
  while (ot::bench::ms_between(t0, Clock::now()) < 10000) {
    ot::bench::pump_ready();
    if (input->pixels(r) != before) return ot::bench::ms_between(t0, Clock::now());
  }
  return std::nullopt;
}

// How long the renders of one change take after it, at most, before the next try starts.
double settle_ms(int segments) {
  return 600.0 + 150.0 * segments;
}

void BM_RowClickDuringSlowPreview(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  if (!load_files(state)) return;
  const std::string slow = scheme(segments);
  if (!set_scheme(slow)) {
    state.SkipWithError("no scheme field");
    return;
  }
  ot::bench::pump_for(3000);
  for (auto _ : state) {
    std::vector<double> latencies;
    for (int i = 0; i < kTries; ++i) {
      const auto r =
          screen_rect("document.querySelectorAll('[data-card=\"original\"] .list-row')[" +
                          std::to_string(1 + i % 4) + "]",
                      2);
      if (!r) {
        state.SkipWithError("no row to click");
        return;
      }
      // The pointer rests on the row first: its hover colour is not the click's effect.
      input->move(r->x + r->width / 2, r->y + r->height / 2);
      ot::bench::pump_for(300);
      const auto before = input->pixels(*r);
      // A change of the scheme, so that every file renders again, and a moment later the click,
      // from a thread of its own: it comes whether or not the window's main thread is free.
      ot::bench::ClickAt click(r->x + r->width / 2, r->y + r->height / 2,
                               Clock::now() + std::chrono::milliseconds(50));
      if (!click.ok() || !set_scheme(slow + " " + std::to_string(i % 2))) {
        state.SkipWithError("no second display connection, or no scheme field");
        return;
      }
      const auto ms = until_changed(*r, before, click.sent());
      if (!ms) {
        state.SkipWithError("the click never showed");
        return;
      }
      latencies.push_back(*ms);
      ot::bench::pump_for(settle_ms(segments));
    }
    const double mid = ot::bench::median(latencies);
    state.SetIterationTime(mid / 1000);
    state.counters["click_to_paint_median_ms"] = mid;
    state.counters["click_to_paint_max_ms"] = *std::max_element(latencies.begin(), latencies.end());
  }
  state.SetLabel(std::to_string(kFiles) + " files, " + std::to_string(segments) +
                 " slow segment(s)");
}
BENCHMARK(BM_RowClickDuringSlowPreview)
    ->Arg(1)
    ->Arg(5)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_KeyInSlowSchemeField(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  if (!load_files(state)) return;
  if (!set_scheme(scheme(segments))) {
    state.SkipWithError("no scheme field");
    return;
  }
  // The caret at the end, and not drawn: its blinking is not the key's effect.
  auto field = screen_rect("document.querySelector('#expression')", 3);
  if (!field) {
    state.SkipWithError("no scheme field");
    return;
  }
  input->click(field->x + field->width / 2, field->y + field->height / 2);
  ot::bench::pump_for(300);
  (void)page->eval(
      "const el = document.querySelector('#expression'); el.style.caretColor = 'transparent';"
      "el.focus(); el.setSelectionRange(el.value.length, el.value.length); return null;");
  ot::bench::pump_for(3000);
  for (auto _ : state) {
    std::vector<double> latencies;
    for (int i = 0; i < kTries; ++i) {
      const auto before = input->pixels(*field);
      const auto t0 = Clock::now();
      input->type(i % 2 == 0 ? 'm' : 'w');
      const auto ms = until_changed(*field, before, t0);
      if (!ms) {
        state.SkipWithError("the key never showed");
        return;
      }
      latencies.push_back(*ms);
      ot::bench::pump_for(settle_ms(segments));
    }
    const double mid = ot::bench::median(latencies);
    state.SetIterationTime(mid / 1000);
    state.counters["key_to_paint_median_ms"] = mid;
    state.counters["key_to_paint_max_ms"] = *std::max_element(latencies.begin(), latencies.end());
  }
  state.SetLabel(std::to_string(kFiles) + " files, " + std::to_string(segments) +
                 " slow segment(s)");
}
BENCHMARK(BM_KeyInSlowSchemeField)
    ->Arg(1)
    ->Arg(5)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto dir = ot::bench::make_work_dir("slow-scheme-window");
  if (!dir) return 1;
  work = *dir;
  fs::create_directories(work / "media");
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Show.S01E%02d.720p.WEB-DL.x264-GRP.mkv", i + 1);
    std::ofstream(work / "media" / name);
  }
  return ot::bench::run_in_window("bench_slow_scheme_window", work, app,
                                  [&](ot::test::PageSession& session) {
                                    page = &session;
                                    ot::bench::XInput x;
                                    input = &x;
                                    benchmark::RunSpecifiedBenchmarks();
                                  });
}
