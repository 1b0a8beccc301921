// SPDX-License-Identifier: GPL-3.0-or-later
// The SFV panel in the real window with the real commands: files are read, checksum files are
// written and verified for real, and the peer tools (rhash, md5sum, sha1sum) judge the result.
// Only the native dialogs are faked.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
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

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a peer tool in `dir`, as a user would run it there.
ToolRun run_tool(const fs::path& dir, const fs::path& output_file, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  ToolRun run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.output = Sandbox::read(output_file);
  return run;
}

// Content that is not all one byte, so a digest of the wrong bytes cannot match by chance.
std::string content(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string status_is(const std::string& text) {
  return "document.querySelector('.sfv-status')?.textContent === " + js_text(text);
}

struct Kind {
  std::string label;  // the kind's button
  std::string ext;
  std::size_t digits;              // the length of one digest
  std::vector<std::string> check;  // the peer's check command, the file name follows
};

const Kind kKinds[] = {
    {"CRC32 (.sfv)", "sfv", 8, {"rhash", "--check"}},
    {"MD5", "md5", 32, {"md5sum", "--check", "--strict"}},
    {"SHA-1", "sha1", 40, {"sha1sum", "--check", "--strict"}},
};

// True once the rows show digests and each has `digits` characters (a row without one shows
// a badge instead).
std::string rows_hold_digests_of(std::size_t digits) {
  return "((shown) => shown.length > 0 && shown.every((e) => e.textContent.length === " +
         std::to_string(digits) + "))([...document.querySelectorAll('.sfv-row-checksum')])";
}

class SfvPanelWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "Xvfb could not be started"; }

  VirtualDisplay display_;
  Sandbox sandbox_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

// Load three real files (one removed before Compute), compute each kind, save through the save
// dialog into the files' folder and let the peer tool check what was written.
TEST_F(SfvPanelWindow, SavedChecksumFilesPassThePeerToolsCheck) {
  const fs::path season = sandbox_ / "Show" / "Season 1";
  const std::vector<fs::path> files = {
      sandbox_.write("Show/Season 1/Show - 1x01 - Pilot.mkv", content(300'000, 1)),
      sandbox_.write("Show/Season 1/Show - 1x02.mkv", content(70'001, 2)),
      sandbox_.write("Show/Season 1/empty.nfo", ""),
  };
  const fs::path gone = sandbox_.write("Show/Season 1/gone.mkv", content(10, 3));
  app_.fake_dialogs().files = {files[0], files[1], files[2], gone};

  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_OK(page.click("[data-tab=\"sfv\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.sfv-panel')"));
    ASSERT_OK(page.click(".sfv-toolbar > button", "Load Files…"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('.sfv-loaded-count').textContent === '4 files loaded'"));
    fs::remove(gone);  // a file that cannot be read when Compute runs

    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.label);
      ASSERT_OK(page.click(".action-segmented-option", kind.label));
      ASSERT_OK(page.click(".sfv-actions button", "Compute"));
      // Every kind ends in the same summary, so wait for this kind's own digests, not for the
      // text the previous kind left; Save would otherwise take the previous kind's rows.
      ASSERT_TRUE(page.wait_for(rows_hold_digests_of(kind.digits)));
      ASSERT_TRUE(page.wait_for(status_is("Computed 3 of 4 (1 failed).")));
      const auto rows = page.texts(".sfv-row .sfv-row-name");
      EXPECT_EQ(rows, (std::vector<std::string>{"empty.nfo", "gone.mkv", "Show - 1x01 - Pilot.mkv",
                                                "Show - 1x02.mkv"}));
      EXPECT_EQ(page.texts(".sfv-row .sfv-badge"), std::vector<std::string>{"ERROR"});

      const fs::path target = season / ("Season 1." + kind.ext);
      app_.fake_dialogs().save_to = target;
      ASSERT_OK(page.click(".sfv-actions button", "Save Checksum File…"));
      ASSERT_TRUE(page.wait_for(status_is("Saved to " + target.string())))
          << testing::PrintToString(page.texts(".sfv-status"));
      EXPECT_EQ(app_.fake_dialogs().suggested_names.back(), "Season 1." + kind.ext);

      auto check = kind.check;
      check.push_back(target.filename().string());
      const ToolRun run = run_tool(season, sandbox_ / "tool.out", check);
      EXPECT_EQ(run.status, 0) << Sandbox::read(target) << run.output;
      // Every readable file is listed, the unreadable one is left out.
      const std::string written = Sandbox::read(target);
      for (const auto& f : files) EXPECT_NE(written.find(f.filename().string()), std::string::npos);
      EXPECT_EQ(written.find("gone.mkv"), std::string::npos);
    }

    // A kind chosen after Compute does not relabel the rows: MD5 digests go into an .md5 file.
    ASSERT_OK(page.click(".action-segmented-option", "MD5"));
    ASSERT_OK(page.click(".sfv-actions button", "Compute"));
    ASSERT_TRUE(page.wait_for(rows_hold_digests_of(32)));
    ASSERT_OK(page.click(".action-segmented-option", "SHA-1"));
    const fs::path target = sandbox_ / "Show" / "Season 1" / "kept.md5";
    app_.fake_dialogs().save_to = target;
    ASSERT_OK(page.click(".sfv-actions button", "Save Checksum File…"));
    ASSERT_TRUE(page.wait_for(status_is("Saved to " + target.string())))
        << testing::PrintToString(page.texts(".sfv-status"));
    EXPECT_EQ(app_.fake_dialogs().suggested_names.back(), "Season 1.md5");
    EXPECT_EQ(run_tool(season, sandbox_ / "tool.out", {"md5sum", "--check", "--strict", "kept.md5"})
                  .status,
              0);

    // A cancelled save dialog writes nothing.
    app_.fake_dialogs().save_to.reset();
    ASSERT_OK(page.click(".sfv-actions button", "Save Checksum File…"));
    ASSERT_TRUE(page.wait_for(status_is("Save cancelled.")));
  });
  ASSERT_TRUE(ran) << ran.error();
}

// Checksum files written by the peer tools, then one file corrupted and one removed: the panel
// shows each entry's state.
// The digest a checksum list gives for `name` (SFV or md5sum style), lower-cased.
std::string digest_of(const std::string& list, const std::string& name) {
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';' || line.find(name) == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const bool hex =
          std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isxdigit(c); });
      if (hex && (word.size() == 8 || word.size() == 32 || word.size() == 40)) {
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return word;
      }
    }
  }
  return {};
}

TEST_F(SfvPanelWindow, VerifiesChecksumFilesWrittenByThePeerTools) {
  const fs::path dir = sandbox_ / "media";
  const std::vector<std::string> names = {"a clip.mp4", "b.mkv", "c.mkv", "d.srt"};
  for (unsigned i = 0; i < names.size(); ++i)
    sandbox_.write("media/" + names[i], content(50'000 + i, 10 + i));
  struct Written {
    std::string label;
    std::string file;
    std::vector<std::string> make;
  };
  const Written lists[] = {
      {"CRC32 (.sfv)", "list.sfv", {"rhash", "--sfv"}},
      {"MD5", "list.md5", {"md5sum"}},
      {"SHA-1", "list.sha1", {"sha1sum"}},
  };
  for (const Written& list : lists) {
    auto make = list.make;
    make.insert(make.end(), names.begin(), names.end());
    const ToolRun run = run_tool(dir, dir / list.file, make);
    ASSERT_EQ(run.status, 0) << run.output;
  }
  sandbox_.write("media/b.mkv", content(50'001, 99));  // same size, other bytes
  fs::remove(dir / "c.mkv");

  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    ASSERT_OK(page.click("[data-tab=\"sfv\"]"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.sfv-panel')"));
    for (const Written& list : lists) {
      SCOPED_TRACE(list.file);
      app_.fake_dialogs().files = {dir / list.file};
      ASSERT_OK(page.click(".action-segmented-option", list.label));
      // Every list ends in the same summary, so wait for this list's own digest of the changed
      // file, not for the text the previous list left.
      const std::string listed_digest = digest_of(Sandbox::read(dir / list.file), "b.mkv");
      ASSERT_FALSE(listed_digest.empty());
      ASSERT_OK(page.click(".sfv-actions button", "Verify Checksum File…"));
      ASSERT_TRUE(page.wait_for(
          "[...document.querySelectorAll('.sfv-row .sfv-row-checksum-muted')].some((e) => "
          "e.textContent.toLowerCase().includes(" +
          js_text(listed_digest) + "))"))
          << testing::PrintToString(page.texts(".sfv-row .sfv-row-checksum-muted"));
      ASSERT_TRUE(page.wait_for(status_is("2 OK, 1 mismatch, 1 missing.")))
          << testing::PrintToString(page.texts(".sfv-status"));
      EXPECT_EQ(page.texts(".sfv-row .sfv-row-name"), names);
      EXPECT_EQ(page.texts(".sfv-row .sfv-badge"),
                (std::vector<std::string>{"OK", "MISMATCH", "MISSING", "OK"}));
      // The mismatch shows the checksum computed now, then the listed one.
      const auto shown = page.texts(".sfv-row .sfv-row-checksum-muted");
      ASSERT_EQ(shown.size(), 1u);
      const auto ne = shown[0].find(" ≠ ");
      ASSERT_NE(ne, std::string::npos) << shown[0];
      const std::string listed = Sandbox::read(dir / list.file);
      EXPECT_EQ(listed.find(shown[0].substr(0, ne)), std::string::npos)
          << "the computed one is new";
      std::string expected = shown[0].substr(ne + std::string(" ≠ ").size());
      EXPECT_NE(listed.find(expected), std::string::npos) << "the listed one is the file's";
    }
    EXPECT_EQ(page.texts(".sfv-loaded-count"), std::vector<std::string>{"No files loaded"});
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
