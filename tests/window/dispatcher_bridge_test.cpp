// SPDX-License-Identifier: GPL-3.0-or-later
// The real command dispatcher behind the real bridge: the page's calls reach the application's
// commands and come back as the page expects them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatcher.h"
#include "commands/runtime.h"
#include "gui_support.h"
#include "shell/shell.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
#include "window/app_config.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

TEST(DispatcherBridge, ThePageReachesTheCommandsThroughTheRealBridge) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  Sandbox sandbox;
  const fs::path config = sandbox / "config";
  sandbox.write("config/settings.json", R"({"theme": "sunset"})");
  FakeAppHandle app(config);
  commands::TaskRuntime runtime;

  struct Case {
    std::string_view name;
    std::string_view call;    // what the page's invoke sends
    std::string_view answer;  // the envelope it gets back
  };
  static const Case cases[] = {
      {"a synchronous read", R"({cmd: 'get_theme', args: {}})", R"({"ok":"sunset"})"},
      {"a write", R"({cmd: 'save_theme', args: {theme: ' white '}})", R"({"ok":null})"},
      {"the write is read back", R"({cmd: 'get_theme', args: {}})", R"({"ok":"white"})"},
      {"an unknown command", R"({cmd: 'no_such_command', args: {}})",
       R"({"err":"unknown command `no_such_command`"})"},
  };
  auto ran = run_page(app, runtime, [&](PageSession& page) {
    // The page's own start-up call went through the dispatcher first.
    EXPECT_TRUE(page.wait_for("document.documentElement.dataset.theme === 'sunset'"))
        << "the page's own get_theme did not apply the stored theme";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto answer =
          page.value("await window.webkit.messageHandlers.olvane.postMessage(JSON.stringify(" +
                     std::string(c.call) + "))");
      if (!answer) {
        ADD_FAILURE() << answer.error();
        continue;
      }
      EXPECT_EQ(nlohmann::json::parse(answer->get<std::string>()), nlohmann::json::parse(c.answer));
    }
  });
  EXPECT_TRUE(ran) << ran.error();
}

// What a user does, through the page harness: open the theme dialog, pick a theme, close it; the
// choice reached settings.json through the real bridge and dispatcher.
TEST(DispatcherBridge, AClickedThemeIsStoredByTheBackEnd) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  Sandbox sandbox;
  FakeAppHandle app(sandbox / "config");
  commands::TaskRuntime runtime;
  auto ran = run_page(app, runtime, [&](PageSession& page) {
    ASSERT_TRUE(page.click(".sidebar-settings-button"));
    ASSERT_TRUE(
        page.wait_for("document.querySelector('.modal-overlay [data-theme-id=\"ocean\"]')"));
    ASSERT_TRUE(page.click("[data-theme-id=\"ocean\"]"));
    EXPECT_TRUE(page.wait_for("!document.querySelector('.theme-card:disabled')"));
    ASSERT_TRUE(page.click(".modal-actions button", "Done"));
    EXPECT_TRUE(page.wait_for("!document.querySelector('.modal-overlay')"));
    EXPECT_EQ(page.texts(".header h1"), std::vector<std::string>{"Rename"});
  });
  ASSERT_TRUE(ran) << ran.error();
  std::ifstream in(sandbox / "config" / "settings.json");
  EXPECT_EQ(nlohmann::json::parse(in).value("theme", ""), "ocean");
}

}  // namespace
}  // namespace ot::test
