// SPDX-License-Identifier: GPL-3.0-or-later
// The Filter and List panels in the real window with the real back end: real media files are
// guessed and probed by the application's commands, the filters narrow them, and the List's
// export goes through the (faked) save dialog into a real file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "gui_support.h"
#include "support/fake_app.h"
#include "support/page_window.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

// Drives the Filter and List panels by clicking in the page and comparing the text the page then
// holds. The fixture copies the sample files into a fresh sandbox and gives their paths to the
// fake dialogs, so a click on "Load Files…" gets them without a chooser on screen. Each test hands
// its steps to `run_page` as a lambda, with the fixture's app and runtime. The export test also
// carries the lines it read out of the lambda, to compare them with the file on disk.
const fs::path kMedia = fs::path(OT_TEST_DATA_DIR) / "media";

// Media fixtures under release-style names, so the names say something too.
struct Fixture {
  // The file's name under `kMedia`; `name` below is what its copy is called.
  std::string_view fixture;
  std::string_view name;
};
constexpr Fixture kFiles[] = {
    {"h264_aac_1920x1080_30fps_faststart.mp4", "Show.Name.S01E01.mp4"},  // 1080p, H.264
    {"hevc_hev1_1280x720_24fps.mp4", "Show.Name.S01E02.mp4"},            // 720p, H.265
    {"mpeg4_mp3_720x576.mkv", "Some.Movie.2010.2160p.mkv"},              // the name's 2160p wins
    {"vp9_opus_3840x2160.webm", "clip.webm"},                            // 2160p, VP9
};

// Names in `kFiles` must differ, as `copy_file` without options fails when its target exists.
// Creating the folder again on each turn does no harm.
std::vector<fs::path> copy_fixtures(const Sandbox& sandbox) {
  std::vector<fs::path> paths;
  for (const Fixture& f : kFiles) {
    const fs::path to = sandbox / "media" / f.name;
    fs::create_directories(to.parent_path());
    fs::copy_file(kMedia / f.fixture, to);
    paths.push_back(to);
  }
  // The fifth path has nothing to probe, which gives the tests their "4 probed" of 5 and their
  // "Unknown" chips.
  paths.push_back(sandbox.write("media/notes.txt", "not a video"));
  return paths;
}

// Both arguments go into the selector unescaped, so neither may hold a double quote. `value` is
// matched against `data-value`, not the chip's label: the chip labelled "Unknown" is found by
// "(unknown)".
std::string chip(const std::string& row, const std::string& value) {
  return ".filter-chip-row[aria-label=\"" + row + "\"] .filter-chip[data-value=\"" + value + "\"]";
}

class FilterListWindow : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running.
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    app_.fake_dialogs().files = copy_fixtures(sandbox_);
  }

  // Members are built in this order: DISPLAY is set before anything that follows, and `sandbox_`
  // exists before `app_` takes its config folder from it.
  VirtualDisplay display_;
  Sandbox sandbox_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

TEST_F(FilterListWindow, FiltersRealFilesByResolutionAndCodec) {
  // An ASSERT inside the lambda leaves only the lambda; the lines after `run_page` still run.
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_TRUE(page.click(".sidebar-item", "Filter"));
    ASSERT_TRUE(page.click(".filter-toolbar .action-button", "Load Files…"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.filter-status')"));
    EXPECT_EQ(page.texts(".filter-status"),
              std::vector<std::string>{
                  "Scanned 5 files locally (4 probed from file; no network calls)."});
    EXPECT_EQ(page.texts(".filter-match-count"), std::vector<std::string>{"5 of 5 files match"});
    // After "Unknown" the values stand in text order, not by size, so "720p" comes last.
    EXPECT_EQ(page.texts(".filter-chip-row[aria-label=\"Filter by resolution\"] .filter-chip"),
              (std::vector<std::string>{"Unknown", "1080p", "2160p", "720p"}));
    EXPECT_EQ(page.texts(".filter-chip-row[aria-label=\"Filter by video codec\"] .filter-chip"),
              (std::vector<std::string>{"Unknown", "H.264", "H.265", "VP9", "XviD"}));
    EXPECT_EQ(page.texts(".filter-chip-row[aria-label=\"Filter by media kind\"] .filter-chip"),
              (std::vector<std::string>{"TV", "Movies"}));
    // A bare word reads as a movie title.
    EXPECT_EQ(page.texts(".filter-row-subtitle"),
              (std::vector<std::string>{"clip · 2160p", "notes", "Show Name · S01E01 · 1080p",
                                        "Show Name · S01E02 · 720p", "Some Movie (2010) · 2160p"}));

    // Only 2160p: the name's tag and the probed height both count.
    for (const char* value : {"(unknown)", "1080p", "720p"}) {
      // Every chip starts switched on, so a click takes its value out. With these three off,
      // `notes.txt` goes too, as its resolution is unknown.
      ASSERT_TRUE(page.click(chip("Filter by resolution", value)));
    }
    EXPECT_EQ(page.texts(".filter-row-name"),
              (std::vector<std::string>{"clip.webm", "Some.Movie.2010.2160p.mkv"}));
    // A file must pass both rows of chips: `clip.webm` is 2160p but drops out with VP9, which
    // leaves 1 of 5.
    ASSERT_TRUE(page.click(chip("Filter by video codec", "VP9")));
    EXPECT_EQ(page.texts(".filter-row-name"),
              std::vector<std::string>{"Some.Movie.2010.2160p.mkv"});
    EXPECT_EQ(page.texts(".filter-match-count"), std::vector<std::string>{"1 of 5 files match"});

    // Back to every resolution, H.265 alone.
    for (const char* value : {"(unknown)", "1080p", "720p"}) {
      ASSERT_TRUE(page.click(chip("Filter by resolution", value)));
    }
    // VP9 is still off from the step above, so these three clicks leave H.265 alone.
    for (const char* value : {"(unknown)", "H.264", "XviD"}) {
      ASSERT_TRUE(page.click(chip("Filter by video codec", value)));
    }
    EXPECT_EQ(page.texts(".filter-row-name"), std::vector<std::string>{"Show.Name.S01E02.mp4"});
  });
  EXPECT_TRUE(ran) << ran.error();
}

TEST_F(FilterListWindow, ExportsTheListShownThroughTheSaveDialog) {
  const fs::path target = sandbox_ / "out" / "my list.txt";
  fs::create_directories(target.parent_path());
  app_.fake_dialogs().save_to = target;
  // Declared outside the lambda because the file is compared with it after the page run ends.
  std::vector<std::string> shown;
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_TRUE(page.click(".sidebar-item", "List"));
    // A field without a value renders as nothing while the text around it stays, so `notes.txt`
    // gives "notes  [  x fps] " with its double spaces.
    ASSERT_TRUE(page.fill(".list-format-input",
                          "{n} {s00e00} [{vf} {vc} {width}x{height} {fps}fps] {year}"));
    ASSERT_TRUE(page.click(".list-toolbar .action-button", "Load Files…"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.list-status')"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('.list-match-count').textContent === '5 of 5 lines rendered'"));
    EXPECT_EQ(page.texts(".list-status"),
              std::vector<std::string>{
                  "Scanned 5 files locally (5 matched, 4 probed from file; no network calls)."});
    auto lines =
        page.value("[...document.querySelectorAll('.list-row-line')].map((e) => e.textContent)");
    ASSERT_TRUE(lines && lines->is_array());
    shown = lines->get<std::vector<std::string>>();
    // The movie shows two sources in one line: 2160p comes from its name, 720x576 from the probed
    // file.
    EXPECT_EQ(shown, (std::vector<std::string>{
                         // WebM headers carry no frame rate; a text file has no picture.
                         "clip  [2160p VP9 3840x2160 fps] ",
                         "notes  [  x fps] ",
                         "Show Name S01E01 [1080p H.264 1920x1080 30fps] ",
                         "Show Name S01E02 [720p H.265 1280x720 24fps] ",
                         "Some Movie  [2160p XviD 720x576 fps] 2010",
                     }));

    ASSERT_TRUE(page.click(".list-results-actions .action-button", "Export to File…"));
    ASSERT_TRUE(
        page.wait_for("document.querySelector('.list-status').textContent.startsWith('Saved to')"));
    EXPECT_EQ(page.texts(".list-status"), std::vector<std::string>{"Saved to " + target.string()});

    // Cancelled: nothing written, and the panel says so.
    app_.fake_dialogs().save_to.reset();
    ASSERT_TRUE(page.click(".list-results-actions .action-button", "Export to File…"));
    // The status line still reads "Saved to" from the first export, so its mere presence would
    // prove nothing; the wait is for the new text.
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('.list-status').textContent === 'Export cancelled.'"));
  });
  ASSERT_TRUE(ran) << ran.error();
  // The cancelled export asked the dialog too, hence two names.
  EXPECT_EQ(app_.fake_dialogs().suggested_names,
            (std::vector<std::string>{"list.txt", "list.txt"}));
  // The file holds the lines shown, one per file.
  std::string expected;
  // The newline goes before each line but the first, so the file must not end in one: lines a and
  // b give "a\nb".
  for (std::size_t i = 0; i < shown.size(); ++i) expected += (i ? "\n" : "") + shown[i];
  std::string written = Sandbox::read(target);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(fs::directory_iterator(target.parent_path())->path(), target);
}

}  // namespace
}  // namespace ot::test
