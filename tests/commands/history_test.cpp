#include "commands/history.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/rename.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::ConflictPolicy;
using core::RenameAction;
using test::Sandbox;

class HistoryCommands : public test::SandboxedTest {
 protected:
  test::FakeAppHandle app_{sandbox_ / "config/did.ezeruzureraza.roz"};
  fs::path history_file() const { return app_.dir() / "history.json"; }
  fs::path media(const std::string& rel) const { return sandbox_ / "media" / rel; }

  core::Json rename(const std::string& from, const std::string& to,
                    RenameAction action = RenameAction::Move) {
    return core::json::parse_strict(
               execute_rename(app_, {{media(from), to}}, action, ConflictPolicy::Skip).text)
        .value();
  }
  core::Json listed_history() {
    return core::json::parse_strict(list_rename_history(app_).text).value();
  }
  std::string newest_id() { return listed_history().at(0).at("id").get<std::string>(); }
};

TEST_F(HistoryCommands, ARenameIsRecordedListedAndUndone) {
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("media/b.mkv", "B");
  const std::string answer =
      execute_rename(app_,
                     {{media("a.mkv"), "Season 01/Show - S01E01.mkv"}, {media("b.mkv"), "b.mkv"}},
                     RenameAction::Move, ConflictPolicy::Skip)
          .text;
  EXPECT_EQ(answer, R"([{"source":")" + media("a.mkv").string() +
                        R"(","outcome":{"status":"renamed","newPath":")" +
                        media("Season 01/Show - S01E01.mkv").string() + R"("}},{"source":")" +
                        media("b.mkv").string() + R"(","outcome":{"status":"unchanged"}}])");

  const core::Json listed = listed_history();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["action"], "move");
  struct stat moved {};
  ASSERT_EQ(::lstat(media("Season 01/Show - S01E01.mkv").c_str(), &moved), 0);
  EXPECT_EQ(listed[0]["entries"].dump(),
            R"([{"source":")" + media("a.mkv").string() + R"(","newPath":")" +
                media("Season 01/Show - S01E01.mkv").string() +
                fmt::format(R"(","device":{},"inode":{}}}])", moved.st_dev, moved.st_ino));
  EXPECT_EQ(listed, core::json::parse_strict(Sandbox::read(history_file())).value());

  const Answer undone = undo_rename_batch(app_, listed[0]["id"].get<std::string>());
  ASSERT_OK(undone);
  EXPECT_EQ(undone->dump(), R"([{"source":")" + media("Season 01/Show - S01E01.mkv").string() +
                                R"(","outcome":{"status":"reverted","restoredPath":")" +
                                media("a.mkv").string() + R"("}}])");
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
  EXPECT_TRUE(fs::is_directory(media("Season 01")));  // folders the rename made stay
  EXPECT_EQ(Sandbox::read(history_file()), "[]");
  EXPECT_ERR_TEXT(undo_rename_batch(app_, listed[0]["id"].get<std::string>()),
                  "That rename batch isn't in the history log anymore.");
}

TEST_F(HistoryCommands, ARunThatRenamedNothingTouchesNoHistory) {
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("media/b.mkv", "B");
  rename("a.mkv", "a.mkv");
  rename("a.mkv", "b.mkv");
  rename("missing.mkv", "c.mkv");
  (void)execute_rename(app_, {}, RenameAction::Move, ConflictPolicy::Skip);
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_EQ(listed_history(), core::Json::array());
}

TEST_F(HistoryCommands, TheHistoryKeepsTheNewest50Runs) {
  sandbox_.write("media/f0", "F");
  for (int i = 1; i <= 51; ++i) rename(fmt::format("f{}", i - 1), fmt::format("f{}", i));
  const core::Json listed = listed_history();
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front()["entries"][0]["newPath"], media("f51").string());
  EXPECT_EQ(listed.back()["entries"][0]["newPath"], media("f2").string());
}

TEST_F(HistoryCommands, UndoingACopyOrLinkBatchRemovesOnlyWhatItMade) {
  sandbox_.write("media/a.mkv", "A");
  rename("a.mkv", "copy.mkv", RenameAction::Copy);
  const std::string copy_id = newest_id();
  rename("a.mkv", "link.mkv", RenameAction::Symlink);
  const std::string link_id = newest_id();
  ASSERT_TRUE(fs::is_symlink(media("link.mkv")));

  ASSERT_OK(undo_rename_batch(app_, link_id));
  ASSERT_OK(undo_rename_batch(app_, copy_id));
  EXPECT_FALSE(fs::exists(media("copy.mkv")));
  EXPECT_FALSE(fs::is_symlink(media("link.mkv")));
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
}

TEST_F(HistoryCommands, AnUndoFindingTheFileGoneStillRemovesTheBatch) {
  sandbox_.write("media/a.mkv", "A");
  rename("a.mkv", "b.mkv");
  fs::rename(media("b.mkv"), media("a.mkv"));  // moved back by hand
  const Answer undone = undo_rename_batch(app_, newest_id());
  ASSERT_OK(undone);
  EXPECT_EQ(
      (*undone)[0]["outcome"].dump(),
      R"({"status":"failed","error":"the renamed file is no longer at its recorded location"})");
  EXPECT_EQ(listed_history(), core::Json::array());
}

TEST_F(HistoryCommands, WithoutAConfigurationDirectoryRenamesStillAnswer) {
  sandbox_.write("media/a.mkv", "A");
  app_.fail_config_dir(
      "couldn't resolve the app config directory: no home directory could be found");
  EXPECT_EQ(rename("a.mkv", "b.mkv")[0]["outcome"]["status"], "renamed");
  EXPECT_EQ(listed_history(), core::Json::array());
  EXPECT_ERR_TEXT(undo_rename_batch(app_, "batch-1"),
                  "That rename batch isn't in the history log anymore.");
  EXPECT_ERR_TEXT(history::save(app_, {}),
                  "couldn't resolve the app config directory: no home directory could be found");
}

TEST_F(HistoryCommands, AnUndoThatCannotSaveRevertsNothing) {
  sandbox_.write("media/a.mkv", "A");
  rename("a.mkv", "b.mkv");
  const std::string id = newest_id();
  test::hand_over(sandbox_.root());
  const fs::path dir = app_.dir();
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(dir.c_str(), 0555);
    const Answer undone = undo_rename_batch(app_, id);
    return undone ? std::string("undone") : undone.error();
  });
  EXPECT_EQ(answer,
            "couldn't write " + history_file().string() + ": Permission denied (os error 13)");
  EXPECT_EQ(Sandbox::read(media("b.mkv")), "A");
  EXPECT_FALSE(fs::exists(media("a.mkv")));
  EXPECT_EQ(listed_history().size(), 1u);
}

TEST_F(HistoryCommands, AHistoryThatDoesNotReadListsNothingAndIsKeptAside) {
  fs::create_directories(app_.dir());
  sandbox_.write("config/did.ezeruzureraza.roz/history.json",
                 R"([{"id":"batch-1","timestamp":1,"entries":[]},{}])");
  EXPECT_EQ(listed_history(), core::Json::array());
  EXPECT_ERR_TEXT(undo_rename_batch(app_, "batch-1"),
                  "That rename batch isn't in the history log anymore.");
  sandbox_.write("media/a.mkv", "A");
  rename("a.mkv", "b.mkv");
  EXPECT_EQ(listed_history().size(), 1u);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(app_.dir())) {
    kept += e.path().filename().string().rfind("history.json.unreadable-", 0) == 0;
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(HistoryCommands, OldFilesWithoutActionsUndoAsMoves) {
  sandbox_.write("media/b.mkv", "A");
  fs::create_directories(app_.dir());
  const std::string text = R"([{"id":"batch-7","timestamp":7,"entries":[{"source":")" +
                           media("a.mkv").string() + R"(","newPath":")" + media("b.mkv").string() +
                           R"("}]}])";
  sandbox_.write("config/did.ezeruzureraza.roz/history.json", text);
  EXPECT_EQ(listed_history()[0]["action"], "move");
  ASSERT_OK(undo_rename_batch(app_, "batch-7"));
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
}

}  // namespace
}  // namespace ot::commands
