// SPDX-License-Identifier: GPL-3.0-or-later
// Typing into the real window: keys sent through XTest 10 ms apart, as a fast typist's, and the
// field's pixels read back from the X server. Two fields: the Subtitles panel's title, and the
// Rename panel's naming scheme with 1,000 files loaded. Each try in the program's window comes
// right after the same try in a bare WebKitGTK page (a window of its own with a plain <input>),
// so both figures are of the same machine at the same moment.
//
// key_to_paint_ms: from a key's XTest event to the first frame on screen that shows its
// character (median over several bursts of keys). lost: characters missing from the field when
// 200 keys, 10 ms apart, are followed at once by a click elsewhere (the goal: none whenever the
// bare page loses none; key-to-paint within 1.5x the bare page's). The scheme field is typed
// into twice: once the previews a change of it asked for have all arrived, and a moment after the
// change, while they would still be on their way.
// Needs a display with a window manager: bench/window.sh runs it under Xvfb with openbox.
//
//   bench/window.sh build/release/bench/bench_typing_window
//   OT_BENCH_LOAD=cores   one busy loop per core this process may run on, for the whole run
//   OT_BENCH_ROUNDS=N     tries of each field, each beside the bare page (default 3)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/runtime.h"
#include "support/bare_page.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "window_run.h"
#include "work_dir.h"
#include "x_input.h"

namespace {

namespace fs = std::filesystem;
using ot::bench::Clock;

constexpr int kFiles = 1000;
constexpr int kBursts = 6;
constexpr int kLossKeys = 200;
constexpr double kKeyGapMs = 10;

fs::path work;
ot::test::PageSession* page = nullptr;
ot::test::FakeAppHandle* app = nullptr;
ot::bench::XInput* input = nullptr;
ot::test::BarePage* bare = nullptr;

// A page to type into: the program's or the bare one. `view` places it on the screen.
struct Target {
  std::function<tl::expected<nlohmann::json, std::string>(const std::string&)> value;
  GtkWidget* view = nullptr;
};

Target ours() {
  return {[](const std::string& e) { return page->value(e); }, ot::test::program_view()};
}

Target bare_target() {
  return {[](const std::string& e) { return bare->value(e); }, bare->view()};
}

void origin(const Target& t, int& x, int& y) {
  x = y = 0;
  if (t.view != nullptr) gdk_window_get_origin(gtk_widget_get_window(t.view), &x, &y);
}

// Where a field's text is drawn, on the screen, and where its i-th 'm' ends.
struct Field {
  ot::bench::Rect text;      // the content box, a little inside it vertically
  std::vector<double> ends;  // screen x at which the first i+1 characters end
};

// Empties the field as typing would, hides what would draw in it besides the typed text (the
// placeholder, the blinking caret) and measures it. Bursts use 'm', wide and the same each time.
std::optional<Field> prepare_field(const Target& target, const std::string& selector,
                                   double settle_ms) {
  auto r = target.value(
      "(() => { const el = document.querySelector(" + ot::test::js_text(selector) +
      ");"
      "if (!el) return null;"
      "el.placeholder = ''; el.style.caretColor = 'transparent';"
      "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');"
      "el.dispatchEvent(new Event('input', {bubbles: true}));"
      "el.scrollIntoView({block: 'center'});"
      "const cs = getComputedStyle(el); const b = el.getBoundingClientRect();"
      "const px = (v) => parseFloat(v) || 0;"
      "const left = b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft);"
      "const right = b.right - px(cs.borderRightWidth) - px(cs.paddingRight);"
      "const top = b.top + px(cs.borderTopWidth) + 2, bottom = b.bottom - px(cs.borderBottomWidth) "
      "- 2;"
      "const ctx = document.createElement('canvas').getContext('2d'); ctx.font = cs.font;"
      "const ends = [];"
      "for (let i = 1; left + ctx.measureText('m'.repeat(i)).width < right - 4 && i <= 24; i++)"
      "  ends.push(left + ctx.measureText('m'.repeat(i)).width);"
      "return {left, right, top, bottom, ends, cx: (b.left + b.right) / 2, cy: (b.top + b.bottom) "
      "/ 2}; })()");
  if (!r || !r->is_object()) return std::nullopt;
  int ox = 0, oy = 0;
  origin(target, ox, oy);
  const auto& f = *r;
  Field field;
  field.text = {ox + static_cast<int>(f["left"].get<double>()) - 1,
                oy + static_cast<int>(f["top"].get<double>()),
                static_cast<int>(f["right"].get<double>() - f["left"].get<double>()) + 2,
                static_cast<int>(f["bottom"].get<double>() - f["top"].get<double>())};
  for (const auto& e : f["ends"]) field.ends.push_back(ox + e.get<double>());
  // Only as far as the last 'm' reaches, and a little more for the background.
  if (!field.ends.empty())
    field.text.width = static_cast<int>(field.ends.back()) - field.text.x + 6;
  // Focus it as a user does, with a click (which also raises its window).
  input->click(ox + static_cast<int>(f["cx"].get<double>()),
               oy + static_cast<int>(f["cy"].get<double>()));
  ot::bench::pump_for(settle_ms);
  return field;
}

// How many of the burst's characters the screen shows: the right end of the ink in the field,
// against where each count of 'm's ends. The background is the colour just past the last 'm'
// (the field's own, never reached by the burst). Reads as few pixels as it can: the loop that
// calls it shares the main thread with the shell's own drawing.
int painted_count(const Field& field) {
  const ot::bench::Rect& r = field.text;
  const auto px = input->pixels(r);
  if (px.empty()) return 0;
  const std::uint32_t background =
      px[static_cast<std::size_t>(r.height / 2) * r.width + r.width - 1];
  auto far = [&](std::uint32_t p) {
    int d = 0;
    for (int s = 0; s < 24; s += 8)
      d += std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((background >> s) & 0xFF));
    return d > 90;
  };
  int ink_right = -1;
  for (int x = r.width - 1; x >= 0 && ink_right < 0; --x) {
    for (int y = 0; y < r.height; ++y) {
      if (far(px[static_cast<std::size_t>(y) * r.width + x])) {
        ink_right = x;
        break;
      }
    }
  }
  if (ink_right < 0) return 0;
  const double at = r.x + ink_right;
  int count = 0;
  while (count < static_cast<int>(field.ends.size()) && field.ends[count] <= at + 3) ++count;
  return count;
}

// One burst: keys 10 ms apart while the screen is watched; each key's time until its character
// shows, appended to `latencies`. False when some character never showed.
bool burst(const Field& field, std::vector<double>& latencies) {
  const int keys = static_cast<int>(field.ends.size());
  std::vector<Clock::time_point> sent(keys);
  int next = 0, painted = 0;
  const auto t0 = Clock::now();
  const auto give_up = t0 + std::chrono::seconds(5);
  while (painted < keys && Clock::now() < give_up) {
    if (next < keys && ot::bench::ms_between(t0, Clock::now()) >= next * kKeyGapMs) {
      sent[next] = Clock::now();
      input->type('m');
      ++next;
    }
    ot::bench::pump_ready();
    const int shown = std::min(painted_count(field), next);
    const auto now = Clock::now();
    for (; painted < shown; ++painted)
      latencies.push_back(ot::bench::ms_between(sent[painted], now));
  }
  return painted == keys;
}

// The text for the loss run: letters, so a lost or reordered key shows.
std::string loss_text() {
  std::string text;
  for (int i = 0; i < kLossKeys; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// 200 keys 10 ms apart, then at once a click on `elsewhere`; how many characters the field lacks.
std::optional<int> lost_keys(const Target& target, const std::string& field_selector,
                             const std::string& elsewhere, double settle_ms) {
  if (!prepare_field(target, field_selector, settle_ms)) return std::nullopt;
  auto at = target.value(
      "(() => { const b = document.querySelector(" + ot::test::js_text(elsewhere) +
      ")?.getBoundingClientRect(); return b ? [b.left + 4, b.top + b.height / 2] : null; })()");
  if (!at || !at->is_array()) return std::nullopt;
  int ox = 0, oy = 0;
  origin(target, ox, oy);
  const std::string text = loss_text();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (ot::bench::ms_between(t0, Clock::now()) < static_cast<double>(i) * kKeyGapMs)
      ot::bench::pump_ready();
    input->type(text[i]);
  }
  input->click(ox + static_cast<int>((*at)[0].get<double>()),
               oy + static_cast<int>((*at)[1].get<double>()));
  ot::bench::pump_for(3000);
  auto value =
      target.value("document.querySelector(" + ot::test::js_text(field_selector) + ").value");
  if (!value || !value->is_string()) return std::nullopt;
  const std::string got = value->get<std::string>();
  if (got == text) return 0;
  // What arrived, in order, is a prefix; anything else counts every character as lost.
  return text.rfind(got, 0) == 0 ? static_cast<int>(text.size() - got.size())
                                 : static_cast<int>(text.size());
}

struct Try {
  double key_to_paint_ms = 0;
  int lost = 0;
};

// One try: the bursts for key-to-paint, then the loss run. `settle_ms`: how long the window is
// left after emptying and focusing the field, for the work that change asked for (the previews
// of a long list) to end before the keys come.
tl::expected<Try, std::string> try_field(const Target& target, const std::string& field_selector,
                                         const std::string& elsewhere, double settle_ms) {
  std::vector<double> latencies;
  for (int b = 0; b < kBursts; ++b) {
    auto field = prepare_field(target, field_selector, settle_ms);
    if (!field || field->ends.empty())
      return tl::make_unexpected(std::string("no field to type into"));
    if (!burst(*field, latencies))
      return tl::make_unexpected(std::string("typed characters never showed"));
    ot::bench::pump_for(300);
  }
  const auto lost = lost_keys(target, field_selector, elsewhere, settle_ms);
  if (!lost) return tl::make_unexpected(std::string("the loss run could not read the field"));
  return Try{ot::bench::median(latencies), *lost};
}

int rounds() {
  const char* r = std::getenv("OT_BENCH_ROUNDS");
  const int n = r != nullptr ? std::atoi(r) : 3;
  return n > 0 ? n : 3;
}

double load_average() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Each round: the bare page's try, then ours, so both meet the same load. Prints every round;
// reports the medians of key-to-paint and the worst round of lost keys of each.
void measure(benchmark::State& state, const std::string& name, const std::string& field_selector,
             const std::string& elsewhere, double settle_ms = 400) {
  for (auto _ : state) {
    std::vector<double> ours_paint, bare_paint;
    int ours_lost = 0, bare_lost = 0, lost_alone = 0;
    for (int round = 0; round < rounds(); ++round) {
      auto b = try_field(bare_target(), "#field", "#elsewhere", 400);
      if (!b) {
        state.SkipWithError(("bare page: " + b.error()).c_str());
        return;
      }
      auto o = try_field(ours(), field_selector, elsewhere, settle_ms);
      if (!o) {
        state.SkipWithError(o.error().c_str());
        return;
      }
      std::printf(
          "%-26s round %d  load %4.1f  key-to-paint %6.1f ms (bare %6.1f, %.2fx)  lost %3d of %d "
          "(bare %3d)\n",
          name.c_str(), round + 1, load_average(), o->key_to_paint_ms, b->key_to_paint_ms,
          b->key_to_paint_ms > 0 ? o->key_to_paint_ms / b->key_to_paint_ms : 0.0, o->lost,
          kLossKeys, b->lost);
      std::fflush(stdout);
      ours_paint.push_back(o->key_to_paint_ms);
      bare_paint.push_back(b->key_to_paint_ms);
      ours_lost = std::max(ours_lost, o->lost);
      bare_lost = std::max(bare_lost, b->lost);
      if (o->lost > 0 && b->lost == 0) ++lost_alone;
    }
    const double mid = ot::bench::median(ours_paint);
    const double bare_mid = ot::bench::median(bare_paint);
    state.SetIterationTime(mid / 1000);
    state.counters["key_to_paint_median_ms"] = mid;
    state.counters["bare_key_to_paint_median_ms"] = bare_mid;
    state.counters["key_to_paint_vs_bare"] = bare_mid > 0 ? mid / bare_mid : 0;
    state.counters["lost_of_200_worst"] = ours_lost;
    state.counters["bare_lost_of_200_worst"] = bare_lost;
    // The goal is none: rounds in which ours lost keys while the bare page lost none.
    state.counters["rounds_lost_where_bare_kept_all"] = lost_alone;
  }
}

// A bare text field laid over the program's page, with nothing listening to it: what the page as
// a whole costs a key, beside the bare page in its own window.
void BM_BareFieldOverThePage(benchmark::State& state) {
  if (!page->eval("const el = document.createElement('input'); el.id = 'bare-field';"
                  "el.style = 'position:fixed;left:20px;top:20px;width:500px;height:30px;font:15px "
                  "sans-serif;"
                  "z-index:100000;background:#fff;color:#000;border:1px solid #888;padding:2px';"
                  "document.body.append(el); return null;")) {
    state.SkipWithError("no bare field");
    return;
  }
  measure(state, "field over the page", "#bare-field", ".sidebar");
  (void)page->eval("document.querySelector('#bare-field').remove(); return null;");
}
BENCHMARK(BM_BareFieldOverThePage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SubtitlesTitleField(benchmark::State& state) {
  if (!page->click(".sidebar [data-tab=\"subtitles\"]") ||
      !page->wait_for("!!document.querySelector('#subtitles-query')")) {
    state.SkipWithError("no Subtitles panel");
    return;
  }
  measure(state, "Subtitles title", "#subtitles-query", ".subtitles-loaded-name");
}
BENCHMARK(BM_SubtitlesTitleField)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The naming-scheme field with the folder of 1,000 files loaded; each try starts `settle_ms`
// after the last one's text was handed over.
void scheme_field(benchmark::State& state, const char* label, double settle_ms) {
  if (!ot::bench::load_folder(*page, *app, work / "media", kFiles)) {
    state.SkipWithError("the folder's files did not arrive");
    return;
  }
  if (!page->value("!!document.querySelector('#expression')").value_or(false) &&
      !page->click(".list-icon-button[title=\"Naming Scheme\"]")) {
    state.SkipWithError("no Naming Scheme button");
    return;
  }
  measure(state, label, "#expression", "[data-card=\"original\"] .list-card-title", settle_ms);
}

void BM_SchemeFieldWith1000Files(benchmark::State& state) {
  scheme_field(state, "scheme field, 1,000 files", 2500);
}
BENCHMARK(BM_SchemeFieldWith1000Files)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same field, typed into again a moment after its text was handed over, as a user who
// paused and goes on: the keys come while the previews the hand-over asked for (1,000 renders
// and their answers) would be on their way.
void BM_SchemeFieldWhilePreviewsArrive(benchmark::State& state) {
  scheme_field(state, "scheme field, previews due", 100);
}
BENCHMARK(BM_SchemeFieldWhilePreviewsArrive)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// OT_BENCH_LOAD=cores: one busy loop per core this process may run on, as while a build or a
// transcode runs. The loops are child processes and end with this one.
class Load {
 public:
  Load() {
    const char* load = std::getenv("OT_BENCH_LOAD");
    if (load == nullptr || std::string(load) != "cores") return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) loops_.push_back(pid);
    }
    std::printf("load: %zu busy loops\n", loops_.size());
  }
  ~Load() {
    for (pid_t pid : loops_) kill(pid, SIGKILL);
    for (pid_t pid : loops_) waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> loops_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto dir = ot::bench::make_work_dir("typing-window");
  if (!dir) return 1;
  work = *dir;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder = work / "media" / ("Season " + std::to_string(i / 100 + 1));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("Show.S" + std::to_string(i / 100 + 1) + "E" +
                            std::to_string(i % 100 + 1) + ".720p.WEB-DL.x264-GRP.mkv"));
  }
  return ot::bench::run_in_window(
      "bench_typing_window", work, app, [&](ot::test::PageSession& session) {
        page = &session;
        ot::bench::XInput x;
        input = &x;
        ot::test::BarePage reference;
        if (!reference.ready()) {
          std::fprintf(stderr, "bench_typing_window: the bare page did not load\n");
          return;
        }
        bare = &reference;
        Load load;
        benchmark::RunSpecifiedBenchmarks();
      });
}
