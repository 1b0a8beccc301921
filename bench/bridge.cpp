// Round trip of a synchronous command through the real bridge, timed inside the page: the page
// posts a call, the shell hands it to the handler on the main thread, and the answer travels back
// to the page's promise. `ping` is answered by the benchmark itself (the bridge alone);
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
  window->run_script(body, [&](tl::expected<std::string, std::string> r) { result = std::move(r); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!result && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!result || !*result) return std::nullopt;
  return **result;
}

constexpr int kCallsPerIteration = 200;

// One iteration is kCallsPerIteration calls one after another; the time reported is per call.
void round_trip(benchmark::State& state, const char* message) {
  const std::string body = std::string("const post = window.webkit.messageHandlers.olvane;") +
                           "const t0 = performance.now();" +
                           "for (let i = 0; i < " + std::to_string(kCallsPerIteration) + "; i++) {" +
                           "  const r = JSON.parse(await post.postMessage(" + message + "));" +
                           "  if (!('ok' in r)) throw new Error(r.err); }" +
                           "return (performance.now() - t0) / 1000;";
  for (auto _ : state) {
    auto seconds = run_script(body);
    if (!seconds) {
      state.SkipWithError("the page's calls failed");
      return;
    }
    state.SetIterationTime(std::stod(*seconds) / kCallsPerIteration);
  }
}

// The page posts each call as one JSON text (ui/src/bridge.ts).
void BM_BridgeRoundTrip(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'ping', args: {}})");
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// A call the size of a small rename batch.
void BM_BridgeRoundTripWith50Items(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'ping', args: {items: Array.from({length: 50}, (_, i) => "
                    "({source: '/media/Show/Show.S01E' + i + '.mkv', newName: 'Show - 1x' + i + '.mkv'}))}})");
}
BENCHMARK(BM_BridgeRoundTripWith50Items)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// The same through the application's dispatcher: a synchronous command that reads its file.
void BM_DispatcherRoundTrip(benchmark::State& state) {
  round_trip(state, "JSON.stringify({cmd: 'get_theme', args: {}})");
}
BENCHMARK(BM_DispatcherRoundTrip)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ot::shell::Shell shell;
  shell.register_dialogs();
  ot::commands::SystemHost app(shell.dialogs());
  ot::commands::TaskRuntime runtime;
  shell.set_handler([&](ot::shell::Invocation& call) {
    if (call.name != "ping") return ot::commands::command_dispatcher(call, app, runtime);
    call.reply->ok("null");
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
