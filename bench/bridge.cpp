// SPDX-License-Identifier: GPL-3.0-or-later
// Round trip of a synchronous command through the real bridge, timed inside the page: the page
// posts a call, the shell hands it to the handler on the main thread, and the answer travels back
// to the page's promise, as a script message or as a request's body. `ping` and `echo` are
// answered by the benchmark itself (the bridge alone, and the shell's reading of the call);
// `get_theme` goes through the application's dispatcher and reads settings.json. Needs a display
// (bench/startup.sh runs it under Xvfb, with a throw-away configuration directory).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <glib.h>

#include "commands/dispatcher.h"
#include "commands/host.h"
#include "commands/runtime.h"
#include "shell/shell.h"
#include "window/app_config.h"

namespace {

ot::shell::Window* window = nullptr;

std::optional<std::string> run_script(const std::string& body) {
  std::optional<tl::expected<std::string, std::string>> result;
  window->run_script(body,
                     [&](tl::expected<std::string, std::string> r) { result = std::move(r); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!result && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!result || !*result) return std::nullopt;
  return **result;
}

constexpr int kCallsPerIteration = 200;

// The two ways a call crosses, as the page's `invoke` uses them (ui/src/bridge.ts): a script
// message, and the call's text posted to the page's own address with the answer as the body.
constexpr const char* kAsMessage =
    "const post = window.webkit.messageHandlers.olvane;"
    "const call = async (text) => JSON.parse(await post.postMessage(text));";
constexpr const char* kAsBytes =
    "const call = async (text) => (await fetch('app://localhost/bridge', {method: 'POST', body: "
    "text})).json();";

// One iteration is `calls` calls one after another; the time reported is per call. The call's
// text is made once, before the clock starts, as `invoke` makes it once per call.
void round_trip(benchmark::State& state, const char* message, const char* transport = kAsMessage,
                int calls = kCallsPerIteration) {
  const std::string body = std::string(transport) + "const text = " + message + ";" +
                           "const t0 = performance.now();" + "for (let i = 0; i < " +
                           std::to_string(calls) + "; i++) {" + "  const r = await call(text);" +
                           "  if (!('ok' in r)) throw new Error(r.err); }" +
                           "return (performance.now() - t0) / 1000;";
  for (auto _ : state) {
    auto seconds = run_script(body);
    if (!seconds) {
      state.SkipWithError("the page's calls failed");
      return;
    }
    state.SetIterationTime(std::stod(*seconds) / calls);
  }
}

// The page posts each call as one JSON text (ui/src/bridge.ts).
void BM_BridgeRoundTrip(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'ping', args: {}})");
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// A call the size of a small rename batch.
void BM_BridgeRoundTripWith50Items(benchmark::State& state) {
  round_trip(
      state,
      "JSON.stringify({cmd: 'ping', args: {items: Array.from({length: 50}, (_, i) => "
      "({source: '/media/Show/Show.S01E' + i + '.mkv', newName: 'Show - 1x' + i + '.mkv'}))}})");
}
BENCHMARK(BM_BridgeRoundTripWith50Items)
    ->UseManualTime()
    ->Iterations(25)
    ->Unit(benchmark::kMicrosecond);

// The same through the application's dispatcher: a synchronous command that reads its file.
void BM_DispatcherRoundTrip(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'get_theme', args: {}})");
}
BENCHMARK(BM_DispatcherRoundTrip)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// The same small call posted as bytes: what a short call costs on the way large ones take.
void BM_BridgeRoundTripAsBytes(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'ping', args: {}})", kAsBytes);
}
BENCHMARK(BM_BridgeRoundTripAsBytes)
    ->UseManualTime()
    ->Iterations(25)
    ->Unit(benchmark::kMicrosecond);

// A call and an answer the size of a 10,000-file run's (about 1.7 and 2.6 MB), each way.
constexpr const char* kLargeCall =
    "JSON.stringify({cmd: 'large', args: {items: Array.from({length: 10000}, (_, i) => ({source: "
    "'/media/Show ' + (i % 50) + '/Season ' + (i % 10) + '/Show.' + i + "
    "'.S01E01.720p.WEB-DL.x264-GRP.mkv', "
    "newName: 'Show.' + i + '.S01E01.720p.WEB-DL.x264-GRP - done.mkv', tag: 'é😀'}))}})";
void BM_LargeCallAsMessage(benchmark::State& state) {
  round_trip(state, kLargeCall, kAsMessage, 5);
}
BENCHMARK(BM_LargeCallAsMessage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_LargeCallAsBytes(benchmark::State& state) {
  round_trip(state, kLargeCall, kAsBytes, 5);
}
BENCHMARK(BM_LargeCallAsBytes)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ot::shell::Shell shell;
  shell.register_dialogs();
  ot::commands::SystemHost app(shell.dialogs());
  ot::commands::TaskRuntime runtime;
  shell.set_handler([&](ot::shell::Invocation& call) {
    if (call.name == "ping") {
      call.reply->ok("null");
    } else if (call.name == "large") {
      // A long answer, made once: a 10,000-file run's results.
      static const std::string answer = [] {
        std::string text = "[";
        for (int i = 0; i < 10000; ++i) {
          const std::string n = std::to_string(i);
          text += std::string(i > 0 ? "," : "") + "{\"source\":\"/media/Show " + n +
                  "/Season 1/Show." + n +
                  ".S01E01.720p.WEB-DL.x264-GRP.mkv\",\"destination\":\"/media/Show " + n +
                  "/Season 1/Show." + n +
                  ".S01E01.720p.WEB-DL.x264-GRP - done.mkv\",\"status\":\"renamed\","
                  "\"error\":null,\"tag\":\"é😀 and some more words for its length\"}";
        }
        return text + "]";
      }();
      call.reply->ok(answer);
    } else {
      return ot::commands::command_dispatcher(call, app, runtime);
    }
    return true;
  });
  int status = 0;
  shell.on_window_created([&](ot::shell::Window& w) {
    window = &w;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* status = static_cast<int*>(data);
          std::optional<std::string> ready;
          for (int i = 0; i < 600 && ready != "true"; ++i) {
            ready = run_script("return document.documentElement.dataset.pageReady === 'true'");
            g_usleep(10000);
          }
          if (ready == "true") {
            benchmark::RunSpecifiedBenchmarks();
          } else {
            std::fputs("bench_bridge: the page did not appear\n", stderr);
            *status = 1;
          }
          window->close();
          return G_SOURCE_REMOVE;
        },
        &status);
  });
  auto ran = shell.run(ot::window::run_inner(ot::shell::page_assets()));
  if (!ran) {
    std::fprintf(stderr, "bench_bridge: %s\n", ran.error().c_str());
    return 1;
  }
  benchmark::Shutdown();
  return status;
}
