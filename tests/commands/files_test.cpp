// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;

// Checks how dropped or picked paths become the entry list the page receives. Drops go straight to
// expand_dropped_paths, while pick_files and pick_folder first ask the fake dialogs, which behave
// as cancelled until a test sets their files or folder. The answers are then compared as JSON, or
// as bare paths when only the selection and order matter.
class IntakeCommands : public test::SandboxedTest {
 protected:
  test::FakeAppHandle app_{sandbox_ / "config"};
  std::string p(const std::string& rel) const { return (sandbox_ / rel).string(); }
  static std::vector<std::string> paths_of(const core::Json& answer) {
    std::vector<std::string> out;
    for (const auto& e : answer) out.push_back(e.at("path").get<std::string>());
    return out;
  }
};

TEST_F(IntakeCommands, DroppedPathsBecomeSortedEntries) {
  sandbox_.write("show/b.MKV");
  sandbox_.write("a.avi");
  // The missing path is dropped without an error, the folder is replaced by the file in it, and
  // the extension is lowercased while the path keeps "MKV".
  EXPECT_EQ(expand_dropped_paths({p("show"), p("a.avi"), p("missing")}).dump(),
            R"([{"path":")" + p("a.avi") + R"(","name":"a","ext":"avi"},{"path":")" +
                p("show/b.MKV") + R"(","name":"b","ext":"mkv"}])");
  EXPECT_EQ(expand_dropped_paths({}), core::Json::array());
}

TEST_F(IntakeCommands, ACancelledDialogAnswersAnEmptyList) {
  EXPECT_EQ(pick_files(app_), core::Json::array());
  EXPECT_EQ(pick_folder(app_), core::Json::array());
  // Cancelling looks the same as choosing nothing, so the count proves that both dialogs were
  // really opened.
  EXPECT_EQ(app_.fake_dialogs().opened, 2);
}

TEST_F(IntakeCommands, ChosenFilesAndFoldersAreExpandedLikeDrops) {
  sandbox_.write("show/S01/e2.mkv");
  sandbox_.write("show/S01/.e1.mkv");
  sandbox_.write("one.mkv");
  sandbox_.write("Two.mkv");
  app_.fake_dialogs().files =
      std::vector<fs::path>{sandbox_ / "Two.mkv", "relative/not-local.mkv", sandbox_ / "one.mkv"};
  // The relative path is left out. "one" comes before "Two", which a plain byte comparison would
  // reverse.
  EXPECT_EQ(paths_of(pick_files(app_)), (std::vector<std::string>{p("one.mkv"), p("Two.mkv")}));
  app_.fake_dialogs().folder = sandbox_ / "show";
  // The folder is searched below its top level, and the name with a leading dot is skipped.
  EXPECT_EQ(paths_of(pick_folder(app_)), std::vector<std::string>{p("show/S01/e2.mkv")});
}

}  // namespace
}  // namespace ot::commands
