// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel's confirmation, History and Presets dialogs in the real window with the real
// back end: files on disk are renamed, copied and linked under each conflict policy, every batch
// is recorded in history.json and undone again from the History dialog, and a preset saved in one
// window is applied with its digit key in the next.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/runtime.h"
#include "gui_support.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

nlohmann::json read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return nlohmann::json::array();
  return nlohmann::json::parse(in, nullptr, false);
}

// The steps a user takes in the panel, each waiting for what the page shows.
class RenamePanelDriver {
 public:
  RenamePanelDriver(PageSession& page, FakeAppHandle& app) : page_(page), app_(app) {}

  ::testing::AssertionResult load_folder(const fs::path& folder, std::size_t files) {
    app_.fake_dialogs().folder = folder;
    if (auto r = page_.click(".list-icon-button[title=\"Clear\"]"); !r) return failed(r.error());
    if (auto r = page_.click(".load-menu .list-icon-button"); !r) return failed(r.error());
    if (auto r = page_.click(".load-menu-popup button", "Select Folder…"); !r)
      return failed(r.error());
    if (!page_.wait_for(
            "document.querySelectorAll('.list-card')[0].querySelectorAll('.list-row').length === " +
            std::to_string(files))) {
      return failed("the folder's files did not arrive");
    }
    return ::testing::AssertionSuccess();
  }

  // Types the TV scheme and waits until "New Names" shows the names that scheme renders, in
  // list order: the scheme reaches the panel once the typing rests, so until then the rows
  // still show the previews of the scheme before it.
  ::testing::AssertionResult set_scheme(const std::string& scheme,
                                        const std::vector<std::string>& rows) {
    if (!page_.value("!!document.querySelector('#expression')").value_or(false)) {
      if (auto r = page_.click(".list-icon-button[title=\"Naming Scheme\"]"); !r)
        return failed(r.error());
    }
    if (auto r = page_.fill("#expression", scheme); !r) return failed(r.error());
    const std::string shown =
        "[...document.querySelectorAll('.list-card')[1].querySelectorAll('.list-row-text')]"
        ".map((e) => e.textContent)";
    if (!page_.wait_for("document.querySelector('#expression').value === " + js_text(scheme) +
                        " && JSON.stringify(" + shown +
                        ") === " + js_text(nlohmann::json(rows).dump()))) {
      return failed("the previews of the new scheme did not render: " +
                    page_.value(shown).value_or(nullptr).dump());
    }
    // Blur the field so a digit key is not typed into it.
    (void)page_.eval("document.activeElement?.blur(); return null;");
    return ::testing::AssertionSuccess();
  }

  // Rename → choose action and policy → confirm; answers the run's message on the status line.
  std::string rename(const std::string& action, const std::string& policy) {
    if (!page_.click(".rename-actions .action-button.primary", "Rename")) return "no Rename button";
    if (!page_.wait_for("document.querySelector('.modal-plan-list')")) return "no confirmation";
    if (!page_.click("[aria-label=\"What to do with these files\"] button", action))
      return "no action " + action;
    if (!page_.click("[aria-label=\"What to do when the computed name already exists\"] button",
                     policy)) {
      return "no policy " + policy;
    }
    watch_status();
    if (!page_.click(".modal-actions .action-button.primary")) return "no confirm button";
    return next_status();
  }

  // Opens History, undoes the newest batch, closes; answers the undo's message.
  std::string undo_newest() {
    if (!page_.click(".list-icon-button[title=\"History\"]")) return "no History button";
    if (!page_.wait_for("document.querySelector('.history-batch')")) return "no batch listed";
    watch_status();
    if (!page_.click(".history-batch .history-undo-button", "Undo")) return "no Undo button";
    std::string message = next_status();
    if (!page_.wait_for("!document.querySelector('.history-undo-button:disabled')"))
      return "the undo did not end";
    if (!page_.click(".modal-actions .action-button", "Close")) return "no Close button";
    if (!page_.wait_for("!document.querySelector('.modal-overlay')")) return "the dialog stayed";
    return message;
  }

  std::vector<std::string> original_names() {
    auto names = page_.value(
        "[...document.querySelectorAll('.list-card')[0].querySelectorAll('.list-row-text')]"
        ".map((e) => e.textContent)");
    if (!names || !names->is_array()) return {};
    return names->get<std::vector<std::string>>();
  }

 private:
  // An earlier action's pending clear may remove a message soon after it shows, so the first new
  // message is caught as it appears (messages in a row always differ in this test).
  void watch_status() {
    (void)page_.eval(
        "const text = () => document.querySelector('.status-bar')?.textContent.trim() ?? null;"
        "const before = text();"
        "window.__statusSeen = null;"
        "window.__statusWatch?.disconnect();"
        "window.__statusWatch = new MutationObserver(() => {"
        "  const now = text();"
        "  if (window.__statusSeen === null && now !== null && now !== before) window.__statusSeen "
        "= now;"
        "});"
        "window.__statusWatch.observe(document.body, {subtree: true, childList: true, "
        "characterData: "
        "true});"
        "return null;");
  }
  std::string next_status() {
    if (!page_.wait_for("window.__statusSeen !== null", std::chrono::seconds(60)))
      return "no message";
    auto seen = page_.value("window.__statusSeen");
    return seen && seen->is_string() ? seen->get<std::string>() : "";
  }

  static ::testing::AssertionResult failed(const std::string& why) {
    return ::testing::AssertionFailure() << why;
  }

  PageSession& page_;
  FakeAppHandle& app_;
};

struct Case {
  std::string name;
  std::string action;  // the option's text in the dialog
  std::string policy;
  std::string stored_action;  // as history.json records it
  std::string message;
  // Where a.mkv's new name points after the run (relative to the case folder), or empty.
  std::string a_target;
};

TEST(RenameDialogsWindow, EveryActionUnderEveryPolicyIsRecordedAndUndone) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  Sandbox sandbox;
  FakeAppHandle app(sandbox / "config");
  commands::TaskRuntime runtime;
  const fs::path history_file = sandbox / "config" / "history.json";

  // a.mkv's new name is taken on disk (another program put a file there after the list was
  // loaded); b.mkv's is free.
  const std::vector<Case> cases = {
      {"move-skip", "Rename", "Skip", "move", "Renamed 1 file, 1 skipped (name already exists).",
       ""},
      {"move-autonumber", "Rename", "Auto-number", "move", "Renamed 2 files.",
       "Show/a - new (1).mkv"},
      {"move-override", "Rename", "Override", "move", "Renamed 2 files.", "Show/a - new.mkv"},
      {"copy-skip", "Copy", "Skip", "copy", "Copied 1 file, 1 skipped (name already exists).", ""},
      {"copy-autonumber", "Copy", "Auto-number", "copy", "Copied 2 files.", "Show/a - new (1).mkv"},
      {"copy-override", "Copy", "Override", "copy", "Copied 2 files.", "Show/a - new.mkv"},
      {"symlink-skip", "Symlink", "Skip", "symlink",
       "Symlinked 1 file, 1 skipped (name already exists).", ""},
      {"symlink-autonumber", "Symlink", "Auto-number", "symlink", "Symlinked 2 files.",
       "Show/a - new (1).mkv"},
      {"symlink-override", "Symlink", "Override", "symlink", "Symlinked 2 files.",
       "Show/a - new.mkv"},
  };

  auto ran = run_page(app, runtime, [&](PageSession& page) {
    RenamePanelDriver panel(page, app);
    std::size_t batches = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path dir = sandbox / "media" / c.name;
      sandbox.write("media/" + c.name + "/a.mkv", "content of a");
      sandbox.write("media/" + c.name + "/b.mkv", "content of b");
      ASSERT_TRUE(panel.load_folder(dir, 2));
      ASSERT_TRUE(panel.set_scheme("Show/{name} - new", {"Show/a - new", "Show/b - new"}));
      sandbox.write("media/" + c.name + "/Show/a - new.mkv", "was here first");

      EXPECT_EQ(panel.rename(c.action, c.policy), c.message);
      const bool moved = c.stored_action == "move";

      // b.mkv: its new name was free under every policy.
      const fs::path b_new = dir / "Show/b - new.mkv";
      EXPECT_EQ(fs::exists(dir / "b.mkv"), !moved);
      EXPECT_EQ(fs::is_symlink(b_new), c.stored_action == "symlink");
      EXPECT_EQ(Sandbox::read(b_new), "content of b");
      if (c.stored_action == "symlink") {
        EXPECT_EQ(fs::read_symlink(b_new), dir / "b.mkv");
      }
      // a.mkv: skipped, numbered beside the other file, or put in its place.
      if (c.a_target.empty()) {
        EXPECT_TRUE(fs::exists(dir / "a.mkv"));
        EXPECT_FALSE(fs::exists(dir / "Show/a - new (1).mkv"));
      } else {
        EXPECT_EQ(fs::exists(dir / "a.mkv"), !moved);
        EXPECT_EQ(Sandbox::read(dir / c.a_target), "content of a");
      }
      const bool numbered = c.policy == "Auto-number";
      EXPECT_EQ(Sandbox::read(dir / "Show/a - new.mkv"),
                c.policy == "Override" ? "content of a" : "was here first");
      EXPECT_EQ(fs::exists(dir / "Show/a - new (1).mkv"), numbered);

      // The list follows a move; copies and links leave it as it was.
      const auto names = panel.original_names();
      if (moved) {
        EXPECT_EQ(names,
                  (std::vector<std::string>{
                      c.a_target.empty() ? "a.mkv" : fs::path(c.a_target).filename().string(),
                      "b - new.mkv"}));
      } else {
        EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "b.mkv"}));
      }

      // The batch went first into history.json with what it made.
      auto history = read_json(history_file);
      ASSERT_TRUE(history.is_array());
      ASSERT_EQ(history.size(), ++batches);
      const auto& batch = history[0];
      EXPECT_EQ(batch.value("action", ""), c.stored_action);
      std::vector<std::pair<std::string, std::string>> entries;
      for (const auto& e : batch["entries"]) entries.emplace_back(e["source"], e["newPath"]);
      std::vector<std::pair<std::string, std::string>> expected;
      if (!c.a_target.empty())
        expected.emplace_back((dir / "a.mkv").string(), (dir / c.a_target).string());
      expected.emplace_back((dir / "b.mkv").string(), b_new.string());
      EXPECT_EQ(entries, expected);

      // Undo it from the History dialog, where it is the newest batch.
      EXPECT_EQ(panel.undo_newest(), "Reverted " + std::to_string(expected.size()) +
                                         (expected.size() == 1 ? " file." : " files."));
      EXPECT_EQ(read_json(history_file).size(), --batches);
      EXPECT_EQ(Sandbox::read(dir / "a.mkv"), "content of a");
      EXPECT_EQ(Sandbox::read(dir / "b.mkv"), "content of b");
      EXPECT_FALSE(fs::exists(b_new));
      EXPECT_FALSE(fs::exists(dir / "Show/a - new (1).mkv"));
      // What another program had put there survives the undo, except where the run overwrote
      // it (the confirmation's Override warning says so).
      if (c.policy == "Override") {
        EXPECT_FALSE(fs::exists(dir / "Show/a - new.mkv"));
      } else {
        EXPECT_EQ(Sandbox::read(dir / "Show/a - new.mkv"), "was here first");
      }
      // A moved item is back under its old path and name.
      EXPECT_EQ(panel.original_names(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
    }
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST(RenameDialogsWindow, APresetSavedInOneWindowIsAppliedWithItsDigitInTheNext) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb could not be started";
  Sandbox sandbox;
  sandbox.write("media/Show.S01E02.mkv", "x");
  FakeAppHandle app(sandbox / "config");
  commands::TaskRuntime runtime;

  auto first = run_page(app, runtime, [&](PageSession& page) {
    RenamePanelDriver panel(page, app);
    ASSERT_TRUE(panel.load_folder(sandbox / "media", 1));
    ASSERT_TRUE(panel.set_scheme("{name} [preset four]", {"Show.S01E02 [preset four]"}));
    ASSERT_TRUE(page.click(".list-icon-button[title=\"Presets\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.preset-row[data-slot=\"4\"]')"));
    ASSERT_TRUE(page.click(".preset-row[data-slot=\"4\"] .preset-save-button"));
    EXPECT_TRUE(
        page.wait_for("document.querySelector('.preset-row[data-slot=\"4\"] "
                      ".preset-expression')?.textContent === "
                      "'{name} [preset four]'"));
    ASSERT_TRUE(page.click(".modal-actions .action-button", "Close"));
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_json(sandbox / "config" / "presets.json")["slots"].value("4", ""),
            "{name} [preset four]");

  auto second = run_page(app, runtime, [&](PageSession& page) {
    RenamePanelDriver panel(page, app);
    ASSERT_TRUE(panel.load_folder(sandbox / "media", 1));
    ASSERT_TRUE(panel.set_scheme("{name}", {"Show.S01E02"}));
    ASSERT_TRUE(
        page.wait_for("document.querySelectorAll('.list-card')[1].querySelector('.list-row-text')"
                      "?.textContent === 'Show.S01E02'"));
    // The new panel reads the presets when it is shown; press again until that read has answered.
    bool applied = false;
    for (int i = 0; i < 50 && !applied; ++i) {
      ASSERT_TRUE(page.press("4"));
      applied =
          page.wait_for("document.querySelector('#expression').value === '{name} [preset four]'",
                        std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(applied);
    EXPECT_TRUE(
        page.wait_for("document.querySelectorAll('.list-card')[1].querySelector('.list-row-text')"
                      "?.textContent === 'Show.S01E02 [preset four]'"));
    EXPECT_EQ(page.texts(".status-bar"), std::vector<std::string>{"Applied preset 4."});
  });
  ASSERT_TRUE(second) << second.error();
}

}  // namespace
}  // namespace ot::test
