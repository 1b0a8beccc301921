// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window while the back end still waits on the network: the process's run path
// ends the requests, so nothing keeps it alive after the window is gone.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/web/endpoints.h"
#include "core/web/http.h"
#include "gui_support.h"
#include "shell/shell.h"
#include "support/fake_app.h"
#include "support/http_double.h"
#include "support/sandbox.h"
#include "window/app_config.h"
#include "window/window.h"

namespace ot::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowClose, EndsTheLookupsStillWaitingOnAServer) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  ScopedEnv no_proxy[] = {{"HTTP_PROXY", nullptr},
                          {"http_proxy", nullptr},
                          {"ALL_PROXY", nullptr},
                          {"all_proxy", nullptr}};
  StallingTcpDouble hung;  // takes the request, never answers
  Sandbox sandbox;
  sandbox.write("config/settings.json", R"({"tv_metadata_source": "tvmaze"})");
  FakeAppHandle app(sandbox / "config");
  app.services().endpoints.tvmaze = hung.url();

  struct Run {
    shell::Window* window = nullptr;
    const StallingTcpDouble* hung = nullptr;
    bool asked = false;
    std::optional<std::chrono::steady_clock::time_point> closed;
  } run{nullptr, &hung, false, std::nullopt};
  shell::Shell shell;
  shell.on_window_created([&run](shell::Window& w) {
    run.window = &w;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<Run*>(data);
          if (wait_for_page(*r.window)) {
            // Fetch Data for one episode; the answer would come only after the stall bound.
            auto posted = run_script(
                *r.window,
                "window.webkit.messageHandlers.olvane.postMessage(JSON.stringify({cmd: "
                "'fetch_metadata', args: {items: [{id: '1', seriesQuery: 'Foo', season: 1, "
                "episode: 2}]}})); return null;");
            r.asked = posted && pump_until([&] { return r.hung->accepted() > 0; }, 10s);
            pump_until([] { return false; }, 100ms);  // the request is out and waits
          }
          r.closed = std::chrono::steady_clock::now();
          r.window->close();
          return G_SOURCE_REMOVE;
        },
        &run);
  });
  auto served = window::serve_until_closed(shell, app, window::run_inner(shell::page_assets()));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(served) << served.error();
  ASSERT_TRUE(run.asked) << "the lookup never reached the server";
  ASSERT_TRUE(run.closed.has_value());
  EXPECT_LT(ended - *run.closed, 1s);
  EXPECT_TRUE(app.services().http.stop->ended());
}

}  // namespace
}  // namespace ot::test
