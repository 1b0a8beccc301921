// The real command dispatcher behind the real bridge: the page's calls reach the application's
// commands and come back as the page expects them.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_config.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "gui_support.h"
#include "shell/shell.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

// Runs the real shell, page and dispatcher together on a private X display, over a sandboxed
// settings file. Once the window exists, an idle callback waits for the page, posts each call from
// a script inside it and compares the envelope that comes back. The rows share one application, so
// a write is seen by the read after it.
TEST(DispatcherBridge, ThePageReachesTheCommandsThroughTheRealBridge) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  Sandbox sandbox;
  const fs::path config = sandbox / "config";
  sandbox.write("config/settings.json", R"({"theme": "sunset"})");
  FakeAppHandle app(config);
  app::TaskRuntime runtime;
  shell::Shell shell;
  // The handler holds app and runtime by reference; both are declared before the shell, so they
  // outlive it.
  shell.set_handler([&](shell::Invocation& call) { return app::command_dispatcher(call, app, runtime); });

  struct Case {
    std::string_view name;
    std::string_view call;    // what the page's invoke sends
    std::string_view answer;  // the envelope it gets back
  };
  // The calls are JavaScript literals pasted into a script, not JSON. Order matters: ' white ' is
  // saved, then read back trimmed as white.
  static const Case cases[] = {
      {"a synchronous read", R"({cmd: 'get_theme', args: {}})", R"({"ok":"sunset"})"},
      {"a write", R"({cmd: 'save_theme', args: {theme: ' white '}})", R"({"ok":null})"},
      {"the write is read back", R"({cmd: 'get_theme', args: {}})", R"({"ok":"white"})"},
      {"an unknown command", R"({cmd: 'no_such_command', args: {}})",
       R"({"err":"unknown command `no_such_command`"})"},
  };
  // GLib takes a plain function pointer, so the idle lambda can't capture; the window and the
  // table are static for that reason.
  static shell::Window* window = nullptr;
  shell.on_window_created([](shell::Window& w) {
    window = &w;
    g_idle_add(
        [](gpointer) -> gboolean {
          shell::Window& w = *window;
          if (!wait_for_page(w)) {
            ADD_FAILURE() << "the page did not appear";
          } else {
            // The page's own start-up call went through the dispatcher first.
            EXPECT_TRUE(pump_until([&] {
              auto theme = run_script(w, "return document.documentElement.dataset.theme ?? null");
              return theme && *theme == "\"sunset\"";
            })) << "the page's own get_theme did not apply the stored theme";
            for (const Case& c : cases) {
              SCOPED_TRACE(c.name);
              auto answer = run_script(
                  w, "return await window.webkit.messageHandlers.olvane.postMessage(JSON.stringify(" +
                         std::string(c.call) + "))");
              // A failed call is recorded and the loop goes on, so the window is still closed at
              // the end.
              if (!answer) {
                ADD_FAILURE() << answer.error();
                continue;
              }
              // Parsed twice: the script's result is a JSON string, and the text inside it is the
              // envelope.
              EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(*answer).get<std::string>()),
                        nlohmann::json::parse(c.answer));
            }
          }
          w.close();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  auto ran = shell.run(app::run_inner(shell::page_assets()));
  EXPECT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
