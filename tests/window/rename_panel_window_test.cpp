// SPDX-License-Identifier: GPL-3.0-or-later
// The Rename panel in the real window with the real commands: a folder of real media files (and
// named empty ones) is loaded through the folder chooser, matched, and previewed by the naming
// engine. Only the native dialogs are faked; no credential is stored, so nothing goes online.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "gui_support.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

const char* const kNewNames = "[data-card=\"new\"] .list-row";

std::string status_is(const std::string& text) {
  return "document.querySelector('.status-bar')?.textContent === " + js_text(text);
}

// The "New Names" rows as text and badge, joined by " | ".
std::string rows_script() {
  return "[...document.querySelectorAll('[data-card=\"new\"] .list-row')].map((r) => "
         "r.querySelector('.list-row-text').textContent + ' | ' + "
         "(r.querySelector('.list-row-badge')?.textContent ?? ''))";
}

class RenamePanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    const fs::path media = fs::path(OT_TEST_DATA_DIR) / "media";
    fs::create_directories(sandbox_ / "media");
    fs::copy_file(media / "hevc_hev1_1280x720_24fps.mp4",
                  sandbox_ / "media" / "Show.Name.S01E02.720p.WEB-DL.x264-GRP.mp4");
    fs::copy_file(media / "h264_flac_1920x800.mkv", sandbox_ / "media" / "Movie.Title.2010.mkv");
    sandbox_.write("media/Another.Show.S03E10.AVI");
    sandbox_.write("media/notes");
    app_.fake_dialogs().folder = sandbox_ / "media";
  }

  VirtualDisplay display_;
  Sandbox sandbox_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

TEST_F(RenamePanelWindow, LoadsAFolderMatchesItAndPreviewsTheNewNames) {
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    // The samples first, rendered by the naming engine.
    ASSERT_TRUE(page.wait_for("document.querySelectorAll('" + std::string(kNewNames) +
                              "').length === 4 && !document.querySelector('[data-card=\"new\"]')"
                              ".textContent.includes('…')"));
    EXPECT_EQ(page.value(rows_script()).value_or(nullptr),
              (nlohmann::json{"Breaking Bad - 5x14 - Ozymandias | mkv",
                              "Breaking Bad - 5x15 - Granite State | mkv",
                              "The Office (US) - 3x01 - Gay Witch Hunt | avi", "No data | mp4"}));

    ASSERT_OK(page.click("[data-card=\"original\"] .load-menu .list-icon-button"));
    ASSERT_OK(page.click(".load-menu-popup button", "Select Folder…"));
    ASSERT_TRUE(
        page.wait_for("document.querySelectorAll('[data-card=\"original\"] "
                      ".list-row-text').length === 4 && document.querySelector("
                      "'[data-card=\"original\"] .list-row-text').textContent !== "
                      "'Breaking.Bad.S05E14.720p.HDTV.x264-KILLERS.mkv'"));
    // The real names, upper-case extension included.
    auto originals = page.texts("[data-card=\"original\"] .list-row-text");
    std::sort(originals.begin(), originals.end());
    EXPECT_EQ(originals,
              (std::vector<std::string>{"Another.Show.S03E10.AVI", "Movie.Title.2010.mkv",
                                        "Show.Name.S01E02.720p.WEB-DL.x264-GRP.mp4", "notes"}));

    ASSERT_OK(page.click(".rename-actions .action-button", "Match"));
    // No token is stored and TMDB is the default source: the automatic fetch stops there.
    ASSERT_TRUE(page.wait_for(
        status_is("Add a free TMDB API token in Settings first, then Fetch Data will work.")))
        << testing::PrintToString(page.texts(".status-bar"));
    ASSERT_TRUE(
        page.wait_for("!document.querySelector('.rename-actions .action-button').disabled"));
    // The TV scheme took its first-start steps ("{name}", then show, season and episode); a
    // name without any pattern is taken for a movie title.
    const std::string expected_rows =
        "JSON.stringify(" + rows_script() + ".sort()) === " +
        js_text(nlohmann::json{"Another Show - 3x10 | avi", "Movie Title (2010) | mkv",
                               "Show Name - 1x02 | mp4", "notes () | "}
                    .dump());
    ASSERT_TRUE(page.wait_for(expected_rows)) << page.value(rows_script()).value_or(nullptr);

    // The probe and the release tags fill the bindings: a file-name tag wins over the probe.
    ASSERT_OK(page.click("[title=\"Naming Scheme\"]"));
    ASSERT_OK(page.fill("#expression",
                        "{show name} {resolution} {video codec} {width}x{height} {fps} {source}"));
    ASSERT_TRUE(
        page.wait_for(rows_script() + ".includes('Show Name 720p x264 1280x720 24 WEB-DL | mp4')"))
        << page.value(rows_script()).value_or(nullptr);
    ASSERT_OK(page.click(".action-segmented-option", "Movies"));
    ASSERT_OK(
        page.fill("#expression", "{movie name}/{width}x{height} {video codec} {audio codec}"));
    ASSERT_TRUE(page.wait_for(rows_script() + ".includes('Movie Title/1920x800 H.264 FLAC | mkv')"))
        << page.value(rows_script()).value_or(nullptr);

    // An unbalanced brace keeps the previews and shows the engine's error.
    ASSERT_OK(page.fill("#expression", "{movie name"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.format-error')"));
    EXPECT_EQ(
        page.texts(".format-error").at(0).rfind("syntax error in expression `{movie name`", 0), 0u);
    EXPECT_TRUE(
        page.wait_for(rows_script() + ".includes('Movie Title/1920x800 H.264 FLAC | mkv')"));
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
