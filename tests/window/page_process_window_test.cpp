// SPDX-License-Identifier: GPL-3.0-or-later
// The window's web content process killed, as the kernel's out-of-memory killer or a fault
// inside the web engine would end it, in the real window under Xvfb with openbox and real clicks
// through XTest: once while the page is idle, once while a 10,000-file move runs in the back end.
// Each time the window loads its page again, the page says why, and it answers a click at once;
// the move goes on, its files all move, and its batch is in the history, shown by the new page.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/runtime.h"
#include "screen_support.h"
#include "support/bare_page.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr const char* kNotice = "The window's page stopped unexpectedly and was loaded again.";

// A field of /proc/<pid>/status, empty when the process is gone.
std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      const auto at = line.find_first_not_of(" \t", field.size() + 1);
      return at == std::string::npos ? "" : line.substr(at);
    }
  }
  return "";
}

// WebKit's content processes below this test process (directly, or through a sandbox launcher).
std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // The kernel keeps 15 characters of a command's name.
    if (status_field(pid, "Name") != std::string("WebKitWebProcess").substr(0, 15)) continue;
    for (pid_t up = pid; up > 1;) {
      const std::string parent = status_field(up, "PPid");
      if (parent.empty()) break;
      up = std::stoi(parent);
      if (up == self) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

nlohmann::json read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);
}

std::string file_name(int i) {
  return fmt::format("Show.S01E{:05}.mkv", i);
}
std::string new_name(int i) {
  return fmt::format("Show.S01E{:05} - done.mkv", i);
}

class PageProcessWindow : public SandboxedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    ASSERT_TRUE(manager_.ok()) << "openbox could not be started";
    fs::create_directories(media());
    for (int i = 0; i < kFiles; ++i) std::ofstream(media() / file_name(i));
    app_.fake_dialogs().folder = media();
  }
  fs::path media() const { return sandbox_ / "media"; }
  fs::path history() const { return sandbox_ / "config" / "history.json"; }

  bool batch_recorded() const {
    const auto batches = read_json(history());
    return batches.is_array() && !batches.empty() &&
           batches[0]["entries"].size() == static_cast<std::size_t>(kFiles);
  }

  int moved_files() const {
    int moved = 0;
    for (int i = 0; i < kFiles; ++i) moved += fs::exists(media() / new_name(i)) ? 1 : 0;
    return moved;
  }

  // A real click, through the X server, on a sidebar tab; true once its panel is shown.
  static ::testing::AssertionResult click_tab(PageSession& page, FakeInput& input,
                                              const std::string& tab, const std::string& title) {
    auto at = page.value("(() => { const r = document.querySelector('.sidebar [data-tab=\"" + tab +
                         "\"]')?.getBoundingClientRect();"
                         "return r ? [r.left + r.width / 2, r.top + r.height / 2] : null; })()");
    if (!at || !at->is_array()) return ::testing::AssertionFailure() << "no tab " << tab;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(program_view()), &ox, &oy);
    input.click(ox + static_cast<int>((*at)[0].get<double>()),
                oy + static_cast<int>((*at)[1].get<double>()));
    if (!page.wait_for("document.querySelector('.header h1')?.textContent === " + js_text(title),
                       std::chrono::seconds(10))) {
      return ::testing::AssertionFailure() << "a click on " << tab << " changed nothing";
    }
    return ::testing::AssertionSuccess();
  }

  // Kills every web process of the window; answers them.
  static std::set<pid_t> kill_web_process() {
    const auto before = web_processes();
    for (const pid_t pid : before) ::kill(pid, SIGKILL);
    return before;
  }

  // True once a web process other than `before` shows the page, marked as loaded again.
  static ::testing::AssertionResult comes_back(PageSession& page, const std::set<pid_t>& before) {
    if (before.empty()) return ::testing::AssertionFailure() << "no web process was found";
    const bool started = pump_until(
        [&] {
          for (const pid_t pid : web_processes()) {
            if (!before.contains(pid)) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
    if (!started) return ::testing::AssertionFailure() << "no new web process was started";
    if (!page.wait_for("document.documentElement.dataset.pageReady === 'true' && "
                       "new URLSearchParams(location.search).has('reloaded')",
                       std::chrono::seconds(60))) {
      return ::testing::AssertionFailure() << "the page did not come back";
    }
    return ::testing::AssertionSuccess();
  }

  static std::string status_text(PageSession& page) {
    auto text = page.value("document.querySelector('.status-bar')?.textContent ?? null");
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  VirtualDisplay display_;
  WindowManager manager_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

TEST_F(PageProcessWindow, AKilledPageComesBackSaysWhyAndTheBatchItRanIsKept) {
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    FakeInput input;
    ASSERT_TRUE(input.ok()) << "no XTest";
    // In a normal run a click switches panels at once.
    ASSERT_TRUE(click_tab(page, input, "episodes", "Episodes"));
    ASSERT_TRUE(click_tab(page, input, "rename", "Rename"));
    EXPECT_EQ(status_text(page), "");

    {
      SCOPED_TRACE("killed while idle");
      ASSERT_TRUE(comes_back(page, kill_web_process()));
      ASSERT_TRUE(page.wait_for("document.querySelector('.status-bar')?.textContent === " +
                                js_text(kNotice)))
          << status_text(page);
      ASSERT_TRUE(click_tab(page, input, "episodes", "Episodes"));
      ASSERT_TRUE(click_tab(page, input, "rename", "Rename"));
    }

    SCOPED_TRACE("killed during a 10,000-file move");
    ASSERT_TRUE(page.click(".load-menu .list-icon-button"));
    ASSERT_TRUE(page.click(".load-menu-popup button", "Select Folder…"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('[data-card=\"original\"] .list-card-body')?.dataset.rows === '" +
            std::to_string(kFiles) + "'",
        std::chrono::seconds(180)));
    ASSERT_TRUE(page.click(".list-icon-button[title=\"Naming Scheme\"]"));
    ASSERT_TRUE(page.fill("#expression", "{name} - done"));
    // The plan is built from the previews: asked again until the last file's preview is in.
    const std::string whole_plan =
        "document.querySelector('.modal-actions .action-button.primary')?.textContent.trim() === "
        "'Rename " +
        std::to_string(kFiles) + " Files'";
    bool planned = false;
    for (int i = 0; i < 600 && !planned; ++i) {
      if (page.value("!!document.querySelector('.modal-overlay')").value_or(false)) {
        (void)page.click(".modal-actions .action-button", "Cancel");
      }
      (void)page.click(".rename-actions .action-button.primary", "Rename");
      planned = page.wait_for(whole_plan, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(planned) << "the plan never held every file";
    ASSERT_TRUE(page.click(".modal-actions .action-button.primary"));
    ASSERT_TRUE(
        pump_until([&] { return fs::exists(media() / new_name(0)); }, std::chrono::seconds(60)))
        << "the move did not start";
    const auto killed = kill_web_process();
    // The batch is recorded once its last file has moved.
    EXPECT_FALSE(batch_recorded()) << "the move was over before its page was killed";
    ASSERT_TRUE(comes_back(page, killed));

    ASSERT_TRUE(
        page.wait_for("document.querySelector('.status-bar')?.textContent === " + js_text(kNotice)))
        << status_text(page);
    ASSERT_TRUE(click_tab(page, input, "episodes", "Episodes"));
    ASSERT_TRUE(click_tab(page, input, "rename", "Rename"));

    // The batch went on without its page and was recorded as usual.
    ASSERT_TRUE(pump_until([&] { return batch_recorded(); }, std::chrono::seconds(120)))
        << "the batch is not in history.json";
    EXPECT_EQ(moved_files(), kFiles);
    EXPECT_EQ(read_json(history())[0]["action"], "move");
    ASSERT_TRUE(page.click(".list-icon-button[title=\"History\"]"));
    EXPECT_TRUE(page.wait_for("document.querySelectorAll('.history-batch').length === 1"));
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
