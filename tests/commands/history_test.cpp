// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/history.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/rename.h"
#include "core/history_journal.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/fat_drive.h"
#include "support/recording_log.h"
#include "support/sandbox.h"
#include "support/small_fs.h"
#include "support/unprivileged.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::ConflictPolicy;
using core::RenameAction;
using test::Sandbox;

// Exercises recording, listing and undoing renames on real files in a sandbox. execute_rename
// changes the files and, when something was renamed, adds a batch to history.json in the
// configuration folder; list_rename_history gives the batches back newest first, and
// undo_rename_batch takes an id from that list. Undo compares what stands at a path with the
// identity recorded for it, and an entry it can't revert stays in its batch with a failed outcome.
// Trouble saving the history after files have changed is read through rename_history_error. Tests
// that need a full or read-only disk run their body inside a helper and compare the text it
// returns.
class HistoryCommands : public test::SandboxedTest {
 protected:
  test::FakeAppHandle app_{sandbox_ / "config/did.ezeruzureraza.roz"};
  fs::path history_file() const { return app_.dir() / "history.json"; }
  fs::path media(const std::string& rel) const { return sandbox_ / "media" / rel; }

  // The target is relative to the source's folder, so "b.mkv" lands beside the source. The Skip
  // policy means an existing target is left as it is.
  core::Json rename(const std::string& from, const std::string& to,
                    RenameAction action = RenameAction::Move) {
    return core::Json::parse(
        execute_rename(app_, {{media(from), to}}, action, ConflictPolicy::Skip).text);
  }
  core::Json listed_history() { return core::Json::parse(list_rename_history(app_).text); }
  // Index 0 is the newest batch, so call this right after the rename of interest; a later run
  // would change the answer.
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
  // Only a renamed item carries a newPath. The item whose target equals its own name is answered
  // as unchanged.
  EXPECT_EQ(answer, R"([{"source":")" + media("a.mkv").string() +
                        R"(","outcome":{"status":"renamed","newPath":")" +
                        media("Season 01/Show - S01E01.mkv").string() + R"("}},{"source":")" +
                        media("b.mkv").string() + R"(","outcome":{"status":"unchanged"}}])");

  const core::Json listed = listed_history();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["action"], "move");
  // The recorded device and inode must be those of the file at its new place, since undo later
  // uses them to recognise it.
  struct stat moved {};
  ASSERT_EQ(::lstat(media("Season 01/Show - S01E01.mkv").c_str(), &moved), 0);
  // One entry, though two items were sent: the unchanged b.mkv has nothing to undo and isn't
  // recorded.
  EXPECT_EQ(listed[0]["entries"].dump(),
            R"([{"source":")" + media("a.mkv").string() + R"(","newPath":")" +
                media("Season 01/Show - S01E01.mkv").string() +
                fmt::format(R"(","device":{},"inode":{}}}])", moved.st_dev, moved.st_ino));
  EXPECT_EQ(listed, core::Json::parse(Sandbox::read(history_file())));

  const Answer undone = undo_rename_batch(app_, listed[0]["id"].get<std::string>());
  ASSERT_OK(undone);
  EXPECT_EQ(undone->dump(), R"([{"source":")" + media("Season 01/Show - S01E01.mkv").string() +
                                R"(","outcome":{"status":"reverted","restoredPath":")" +
                                media("a.mkv").string() + R"("}}])");
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
  EXPECT_TRUE(fs::is_directory(media("Season 01")));  // folders the rename made stay
  // Undoing the last batch leaves an empty array rather than removing the file, and the same id
  // can't be undone twice.
  EXPECT_EQ(Sandbox::read(history_file()), "[]");
  EXPECT_ERR_TEXT(undo_rename_batch(app_, listed[0]["id"].get<std::string>()),
                  "That rename batch isn't in the history log anymore.");
}

TEST_F(HistoryCommands, ARunThatRenamedNothingTouchesNoHistory) {
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("media/b.mkv", "B");
  // Three ways to rename nothing: a target equal to the source, a target that exists under Skip,
  // and a source that is missing. The empty plan after them is a fourth.
  rename("a.mkv", "a.mkv");
  rename("a.mkv", "b.mkv");
  rename("missing.mkv", "c.mkv");
  (void)execute_rename(app_, {}, RenameAction::Move, ConflictPolicy::Skip);
  // Not even an empty history may be written, so the file must not exist.
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_EQ(listed_history(), core::Json::array());
}

TEST_F(HistoryCommands, TheHistoryKeepsTheNewest50Runs) {
  sandbox_.write("media/f0", "F");
  // Run i moves f(i-1) to f(i). After 51 runs the batch that made f1 has been dropped, so the list
  // goes from f51 at the front to f2 at the back.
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
  // is_symlink looks at the link itself. exists would follow it and also answer false for a link
  // left dangling.
  EXPECT_FALSE(fs::is_symlink(media("link.mkv")));
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
}

TEST_F(HistoryCommands, AnUndoFindingTheFileGoneKeepsTheBatchUntilNoneIsLeft) {
  sandbox_.write("media/a.mkv", "A");
  rename("a.mkv", "b.mkv");
  const std::string id = newest_id();
  fs::rename(media("b.mkv"), media("c.mkv"));  // moved elsewhere by hand
  // The call as a whole succeeds even though its only entry can't be reverted; the failure is in
  // that entry's outcome.
  const Answer undone = undo_rename_batch(app_, id);
  ASSERT_OK(undone);
  EXPECT_EQ(
      (*undone)[0]["outcome"].dump(),
      R"({"status":"failed","error":"the renamed file is no longer at its recorded location"})");
  // Still there to undo once the file is back where the batch put it.
  EXPECT_EQ(newest_id(), id);
  fs::rename(media("c.mkv"), media("b.mkv"));
  const Answer again = undo_rename_batch(app_, id);
  ASSERT_OK(again);
  EXPECT_EQ((*again)[0]["outcome"]["status"], "reverted");
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
  // The batch leaves the history only now that its last entry has been reverted.
  EXPECT_EQ(listed_history(), core::Json::array());
}

TEST_F(HistoryCommands, WithoutAConfigurationDirectoryRenamesStillAnswer) {
  sandbox_.write("media/a.mkv", "A");
  app_.fail_config_dir(
      "couldn't resolve the app config directory: no home directory could be found");
  // Having nowhere to record the batch doesn't stop the rename. Listing and undo act as if the
  // history were empty, and only a direct save reports the reason.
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
  // Root isn't held back by mode 0555, so the undo has to run unprivileged for the write to fail.
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(dir.c_str(), 0555);
    const Answer undone = undo_rename_batch(app_, id);
    return undone ? std::string("undone") : undone.error();
  });
  // The undo's journal is what can't be written, before anything moves.
  EXPECT_EQ(std::regex_replace(answer, std::regex("undo-[0-9]+"), "undo-<time>"),
            "couldn't write " + (dir / "history-undo-<time>.journal").string() +
                ": Permission denied (os error 13)");
  // The file is still at its renamed place and the batch is still listed, so the undo can be tried
  // again later.
  EXPECT_EQ(Sandbox::read(media("b.mkv")), "A");
  EXPECT_FALSE(fs::exists(media("a.mkv")));
  EXPECT_EQ(listed_history().size(), 1u);
}

TEST_F(HistoryCommands, AHistoryThatDoesNotReadListsNothingAndIsKeptAside) {
  fs::create_directories(app_.dir());
  // The second element lacks the members a batch needs. That makes the whole file unreadable, so
  // the well-formed batch-1 isn't listed either.
  sandbox_.write("config/did.ezeruzureraza.roz/history.json",
                 R"([{"id":"batch-1","timestamp":1,"entries":[]},{}])");
  EXPECT_EQ(listed_history(), core::Json::array());
  EXPECT_ERR_TEXT(undo_rename_batch(app_, "batch-1"),
                  "That rename batch isn't in the history log anymore.");
  sandbox_.write("media/a.mkv", "A");
  // This rename has to save a new history. The unreadable file must be moved aside first, or its
  // contents would be overwritten.
  rename("a.mkv", "b.mkv");
  EXPECT_EQ(listed_history().size(), 1u);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(app_.dir())) {
    // rfind with position 0 can match only at the start of the name, so this counts files with
    // that prefix.
    kept += e.path().filename().string().rfind("history.json.unreadable-", 0) == 0;
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(HistoryCommands, OldFilesWithoutActionsUndoAsMoves) {
  sandbox_.write("media/b.mkv", "A");
  fs::create_directories(app_.dir());
  // The entry has neither an action nor a device and inode. It must be read as a move and undone
  // without an identity to compare.
  const std::string text = R"([{"id":"batch-7","timestamp":7,"entries":[{"source":")" +
                           media("a.mkv").string() + R"(","newPath":")" + media("b.mkv").string() +
                           R"("}]}])";
  sandbox_.write("config/did.ezeruzureraza.roz/history.json", text);
  EXPECT_EQ(listed_history()[0]["action"], "move");
  ASSERT_OK(undo_rename_batch(app_, "batch-7"));
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
}

// Does the work of listed_history for tests that build their own application handle instead of
// using app_.
core::Json history_of(const Host& app) {
  return core::Json::parse(list_rename_history(app).text);
}

// What undo finds at an entry's path after the runs, and what it must leave there.
struct Leftover {
  std::string path;     // relative to the media folder
  std::string content;  // read through links
};

TEST_F(HistoryCommands, UndoLeavesAloneWhatTookTheBatchsPlaceInALaterRun) {
  struct Case {
    std::string_view name;
    RenameAction first;   // a.mkv to b.mkv, the batch undone
    RenameAction second;  // c.mkv to b.mkv under override, a later batch
    std::string error;    // the first batch's entry
    std::vector<Leftover> after;
  };
  const std::string other_than_copy =
      "something other than the copy is at its recorded location now, so it was left alone";
  // In the third case a.mkv is moved to b.mkv and then overwritten by a copy of c.mkv. The content
  // "A" is gone by then, so undo must not put "C" back under the name a.mkv.
  const Case cases[] = {
      // b.mkv holds the only copy of what was c.mkv.
      {"copy, then a move over it",
       RenameAction::Copy,
       RenameAction::Move,
       other_than_copy,
       {{"a.mkv", "A"}, {"b.mkv", "C"}}},
      {"link, then a move over it",
       RenameAction::Symlink,
       RenameAction::Move,
       "something other than the symlink is at its recorded location now, so it was left alone",
       {{"a.mkv", "A"}, {"b.mkv", "C"}}},
      {"move, then a copy over it",
       RenameAction::Move,
       RenameAction::Copy,
       "something other than the renamed file is at its recorded location now, so it was left "
       "alone",
       {{"b.mkv", "C"}, {"c.mkv", "C"}}},
      {"copy, then a copy over it",
       RenameAction::Copy,
       RenameAction::Copy,
       other_than_copy,
       {{"a.mkv", "A"}, {"b.mkv", "C"}, {"c.mkv", "C"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox and handle for each case keep one case's files and batches out of the next.
    Sandbox box;
    test::FakeAppHandle app{box / "config"};
    box.write("media/a.mkv", "A");
    box.write("media/c.mkv", "C");
    // Returns the id of the batch it just made, which is at index 0 until the next run.
    const auto run = [&](const char* from, RenameAction action) {
      (void)execute_rename(app, {{box / "media" / from, "b.mkv"}}, action,
                           ConflictPolicy::Override);
      return history_of(app).at(0).at("id").get<std::string>();
    };
    const std::string first = run("a.mkv", c.first);
    (void)run("c.mkv", c.second);
    const Answer undone = undo_rename_batch(app, first);
    ASSERT_OK(undone);
    EXPECT_EQ((*undone)[0]["outcome"].dump(),
              core::Json({{"status", "failed"}, {"error", c.error}}).dump());
    for (const auto& left : c.after)
      EXPECT_EQ(Sandbox::read(box / "media" / left.path), left.content);
    // The entry left alone keeps its batch, beside the later one.
    EXPECT_EQ(history_of(app).size(), 2u);
  }
}

TEST_F(HistoryCommands, AHandEditedHistoryCannotMakeUndoTouchOtherFiles) {
  // Each entry carries an identity, but not that of what stands at its path now.
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  sandbox_.write("config/settings.json", "{\"omdbKey\": \"k\"}");
  sandbox_.write("media/unrelated.mkv", "U");
  fs::create_symlink(sandbox_ / "media/a.mkv", sandbox_ / "media/mine.mkv");
  const fs::path decoy = sandbox_.write("decoy", "D");
  // The decoy is a real file that no row points to, so its device and inode are plausible but
  // belong to nothing at the rows' paths.
  struct stat d {};
  ASSERT_EQ(::lstat(decoy.c_str(), &d), 0);
  const std::string identity = fmt::format(R"("device":{},"inode":{})", d.st_dev, d.st_ino);
  // A copy is recorded with size and time as well. The size is 1 because the decoy holds "D", and
  // the time is whole seconds times 1,000,000,000 plus the remaining nanoseconds.
  const std::string copied =
      identity +
      fmt::format(R"(,"size":1,"mtimeNs":{})", d.st_mtim.tv_sec * 1000000000LL + d.st_mtim.tv_nsec);
  // This is the true identity of the sandbox's own etc/passwd. The second row uses it to get past
  // the device and inode comparison, so that only the absent size and time hold the undo back.
  struct stat p {};
  ASSERT_EQ(::lstat((sandbox_ / "etc/passwd").c_str(), &p), 0);
  struct Row {
    std::string name, action, new_path, members, error;
  };
  // Each row expects its own error text, which shows the check that stopped the undo and not
  // merely that it stopped.
  const Row rows[] = {
      {"a passwd-like file", "copy", "etc/passwd", copied,
       "something other than the copy is at its recorded location now, so it was left alone"},
      {"the passwd-like file's own inode, without the copy's size and time", "copy", "etc/passwd",
       fmt::format(R"("device":{},"inode":{})", p.st_dev, p.st_ino),
       "the copy was changed since the rename, so it was kept"},
      {"a settings file", "copy", "config/settings.json", copied,
       "something other than the copy is at its recorded location now, so it was left alone"},
      {"a link the user made", "symlink", "media/mine.mkv",
       identity + R"(,"linkTarget":")" + (sandbox_ / "media/a.mkv").string() + "\"",
       "something other than the symlink is at its recorded location now, so it was left alone"},
      {"an unrelated file", "move", "media/unrelated.mkv", identity,
       "something other than the renamed file is at its recorded location now, so it was left "
       "alone"},
  };
  std::string text = "[";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (i > 0) text += ',';
    // The doubled braces are literal braces to fmt. Row i becomes batch-i, the id used for its
    // undo below.
    text += fmt::format(
        R"({{"id":"batch-{}","timestamp":{},"action":"{}","entries":[{{"source":"{}","newPath":"{}",{}}}]}})",
        i, i, rows[i].action, (sandbox_ / "media/a.mkv").string(),
        (sandbox_ / rows[i].new_path).string(), rows[i].members);
  }
  text += "]";
  sandbox_.write("config/did.ezeruzureraza.roz/history.json", text);
  // An unreadable history would list nothing, and the undos below would then fail without reaching
  // the identity checks.
  ASSERT_EQ(listed_history().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Answer undone = undo_rename_batch(app_, fmt::format("batch-{}", i));
    ASSERT_OK(undone);
    EXPECT_EQ((*undone)[0]["outcome"].dump(),
              core::Json({{"status", "failed"}, {"error", rows[i].error}}).dump());
  }
  EXPECT_EQ(Sandbox::read(sandbox_ / "etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
  EXPECT_EQ(Sandbox::read(sandbox_ / "config/settings.json"), "{\"omdbKey\": \"k\"}");
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "media/mine.mkv"));
  EXPECT_EQ(Sandbox::read(media("unrelated.mkv")), "U");
  EXPECT_EQ(Sandbox::read(media("a.mkv")), "A");
}

TEST_F(HistoryCommands, AFolderSwappedForALinkSendsNoUndoToAnotherFile) {
  for (auto action : {RenameAction::Move, RenameAction::Copy, RenameAction::Symlink}) {
    SCOPED_TRACE(core::action_name(action));
    Sandbox box;
    test::FakeAppHandle app{box / "config"};
    box.write("in/A.mkv", "A");
    box.write("other/A.mkv", "someone else's");
    (void)execute_rename(app, {{box / "in/A.mkv", "Show/A.mkv"}}, action, ConflictPolicy::Skip);
    ASSERT_TRUE(fs::exists(fs::symlink_status(box / "in/Show/A.mkv")));
    // The recorded path in/Show/A.mkv now leads through the link to other/A.mkv, while the file
    // the batch made waits in Show.old.
    fs::rename(box / "in/Show", box / "in/Show.old");
    fs::create_directory_symlink(box / "other", box / "in/Show");
    const Answer undone = undo_rename_batch(app, history_of(app).at(0).at("id").get<std::string>());
    ASSERT_OK(undone);
    EXPECT_EQ((*undone)[0]["outcome"]["status"], "failed");
    EXPECT_EQ(Sandbox::read(box / "other/A.mkv"), "someone else's");
    // After a move the source is still missing because the undo failed. After a copy or symlink it
    // never left.
    EXPECT_EQ(fs::exists(box / "in/A.mkv"), action != RenameAction::Move);
    // symlink_status doesn't follow the last component, so the symlink case counts the link
    // itself.
    EXPECT_TRUE(fs::exists(fs::symlink_status(box / "in/Show.old/A.mkv")));
  }
}

// Fills the file system that holds `dir` to the last byte.
void fill(const fs::path& dir) {
  std::ofstream out(dir / "filler", std::ios::binary);
  // Each chunk is flushed at once, so a full disk shows in the stream's state and ends the loop at
  // the next write.
  const std::string chunk(4096, 'f');
  while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) out.flush();
}

TEST_F(HistoryCommands, UndoingACopyBatchFreesAFullDiskWhileAMoveBatchChangesNothing) {
  // Undoing a copy deletes a file and so frees space, which must work on a full disk. Undoing a
  // move has to write its journal first, and when that fails nothing may move.
  struct Case {
    RenameAction action;
    std::string expected;  // the undo's answer, what is at a.mkv and b.mkv, and the batches left
  };
  const fs::path small = sandbox_ / "small";
  const Case cases[] = {
      {RenameAction::Copy, "reverted\na.mkv\nno b.mkv\n0 batches\n"},
      {RenameAction::Move,
       "couldn't write " + (small / "config/history-undo-<time>.journal").string() +
           ": No space left on device (os error 28)\nno a.mkv\nb.mkv\n1 batches\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::action_name(c.action));
    fs::create_directories(small);
    // The disk is 1 MiB and the file 300 KiB, so original and copy together take 600 KiB and both
    // fit before the filler uses up the rest.
    const auto answer = test::run_on_small_file_system(small, 1 << 20, [&] {
      test::FakeAppHandle app{small / "config"};
      sandbox_.write(small / "media/a.mkv", std::string(300 << 10, 'a'));
      (void)execute_rename(app, {{small / "media/a.mkv", "b.mkv"}}, c.action, ConflictPolicy::Skip);
      const auto listed = history_of(app);
      // If the batch had not been recorded, the undo would have nothing to work on, so the case
      // ends here with a text of its own.
      if (listed.size() != 1) return std::string("not recorded");
      fill(small);
      const Answer undone = undo_rename_batch(app, listed.at(0).at("id").get<std::string>());
      std::string seen = (undone ? (*undone).at(0).at("outcome").at("status").get<std::string>()
                                 : undone.error()) +
                         "\n";
      // symlink_status reports the names themselves, and a missing one gets the prefix "no ", as
      // in "no a.mkv".
      for (const char* name : {"a.mkv", "b.mkv"}) {
        seen += fs::exists(fs::symlink_status(small / "media" / name)) ? "" : "no ";
        seen += name + std::string("\n");
      }
      return seen + std::to_string(history_of(app).size()) + " batches\n";
    });
    // An empty answer means the small file system couldn't be set up, which is a limit of the
    // machine and not a failure.
    if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
    EXPECT_EQ(std::regex_replace(*answer, std::regex("undo-[0-9]+"), "undo-<time>"), c.expected);
  }
}

TEST_F(HistoryCommands, ACopyBatchWhoseShortenedHistoryCannotBeSavedStaysListedAndHarmless) {
  const fs::path config = sandbox_ / "config";
  fs::create_directories(config);
  sandbox_.write("media/a.mkv", "A");
  // Only the configuration folder is on the small disk. The media files stay outside it, so
  // filling it blocks the history but not the removal of the copy.
  const auto answer = test::run_on_small_file_system(config, 1 << 20, [&] {
    test::FakeAppHandle app{config / "app"};
    (void)execute_rename(app, {{media("a.mkv"), "b.mkv"}}, RenameAction::Copy,
                         ConflictPolicy::Skip);
    const std::string id = history_of(app).at(0).at("id").get<std::string>();
    fill(config);
    std::string seen;
    // Adds one member of the first entry's outcome to the text, or the error if the undo was
    // refused as a whole. The caller names the member it expects.
    const auto undo = [&](const char* member) {
      const Answer undone = undo_rename_batch(app, id);
      seen += (undone ? (*undone).at(0).at("outcome").at(member).dump() : undone.error()) + "\n";
    };
    undo("restoredPath");  // the copy goes; the history can't be shortened
    // The batch is still listed although its copy is gone, so the steps below can undo it again.
    seen += std::to_string(history_of(app).size()) + " batches\n";
    undo("error");  // again: nothing there
    // A file of the user's where the copy was (it may even get the copy's inode number).
    sandbox_.write(media("b.mkv"), "new work");
    // Only the status is compared, because the reason may differ when the new file has received
    // the copy's old inode number.
    undo("status");
    return seen + Sandbox::read(media("a.mkv")) + " " + Sandbox::read(media("b.mkv"));
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  EXPECT_EQ(*answer, "\"" + media("a.mkv").string() +
                         "\"\n1 batches\n"
                         "\"the copy/symlink is no longer at its recorded location\"\n"
                         "\"failed\"\n"
                         "A new work");
}

TEST_F(HistoryCommands, ABatchTheFullDiskCouldNotRecordIsToldOnceAfterTheRename) {
  const fs::path config = sandbox_ / "config";
  fs::create_directories(config);
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("media/c.mkv", "C");
  // The media files are outside the small disk, so the move itself works and only recording it
  // fails.
  const auto answer = test::run_on_small_file_system(config, 1 << 20, [&] {
    test::FakeAppHandle app{config / "app"};
    (void)app.config_dir();
    fill(config);
    const std::string renamed =
        execute_rename(app, {{media("a.mkv"), "b.mkv"}}, RenameAction::Move, ConflictPolicy::Skip)
            .text;
    std::string seen = core::Json::parse(renamed).at(0).at("outcome").at("status").dump() + "\n";
    // The rename was already answered as renamed, so the lost record is reported here. Reading the
    // error clears it, which makes the second call null.
    seen += rename_history_error().dump() + "\n";
    seen += rename_history_error().dump() + "\n";  // told once
    // With space again the next batch is saved, and the last call must find no error left from it.
    fs::remove(config / "filler");
    (void)execute_rename(app, {{media("c.mkv"), "d.mkv"}}, RenameAction::Move,
                         ConflictPolicy::Skip);
    return seen + rename_history_error().dump();
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  EXPECT_EQ(*answer, fmt::format("\"renamed\"\n\"couldn't write {}: No space left on device (os "
                                 "error 28)\"\nnull\nnull",
                                 (config / "app/history.json").string()));
}

TEST_F(HistoryCommands, ACaseOnlyRenameOnAFatDriveIsUndoneInPlace) {
  const fs::path dir = sandbox_ / "fat";
  fs::create_directory(dir);
  const test::FatDrive drive(sandbox_ / "fat.img", dir);
  // A machine that can't provide the FAT drive skips the test with the drive's own reason.
  if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not();
  // Lists the names as the directory stores them. Asking whether a path exists wouldn't do, since
  // FAT finds the file under either spelling.
  const auto names = [&] {
    std::string text;
    for (const auto& e : fs::directory_iterator(dir)) text += e.path().filename().string() + ";";
    return text;
  };
  sandbox_.write(dir / "show.s01e01.mkv", "S");
  (void)execute_rename(app_, {{dir / "show.s01e01.mkv", "Show.S01E01.mkv"}}, RenameAction::Move,
                       ConflictPolicy::Override);
  // Exactly one name is expected. Both spellings reach the same file, so treating the target as
  // another file to override could destroy the only copy.
  EXPECT_EQ(names(), "Show.S01E01.mkv;");
  const Answer undone = undo_rename_batch(app_, newest_id());
  ASSERT_OK(undone);
  EXPECT_EQ((*undone)[0]["outcome"]["status"], "reverted") << undone->dump();
  EXPECT_EQ(names(), "show.s01e01.mkv;");
  EXPECT_EQ(Sandbox::read(dir / "show.s01e01.mkv"), "S");
}

TEST_F(HistoryCommands, AnUndoWhoseHistoryCannotBeSavedSaysSoAndLosesNoEntry) {
  const fs::path config = sandbox_ / "config";
  fs::create_directories(config);
  sandbox_.write("media/a.mkv", "A");
  sandbox_.write("media/c.mkv", "C");
  const auto answer = test::run_on_small_file_system(config, 1 << 20, [&] {
    test::FakeAppHandle app{config / "app"};
    (void)execute_rename(app, {{media("a.mkv"), "b.mkv"}, {media("c.mkv"), "d.mkv"}},
                         RenameAction::Move, ConflictPolicy::Skip);
    const std::string id = history_of(app).at(0).at("id").get<std::string>();
    // Room for the undo's journal, none for the history after it.
    fill(config);
    // The filler was written in chunks of 4096 bytes, so cutting off that many gives back the
    // space of one chunk.
    fs::resize_file(config / "filler", fs::file_size(config / "filler") - 4096);
    // With d.mkv moved away, the first entry can be reverted and the second can't, so the batch
    // has to shrink rather than disappear.
    fs::rename(media("d.mkv"), media("elsewhere.mkv"));  // c.mkv's file can't come back
    const Answer undone = undo_rename_batch(app, id);
    std::string seen = undone ? (*undone).dump() : undone.error();
    // The undo's answer still tells what became of each file; the history that couldn't be saved
    // is reported separately.
    seen += "\n" + rename_history_error().dump() + "\n";
    fs::remove(config / "filler");
    // The next look takes in what came back: the batch holds the entry that didn't.
    const auto listed = history_of(app);
    seen += std::to_string(listed.size()) + " batches\n";
    // One entry is expected: the one for b.mkv was reverted and must not come back, though the
    // shortened history couldn't be written at the time.
    if (!listed.empty()) seen += std::to_string(listed.at(0).at("entries").size()) + " entries\n";
    return seen;
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  EXPECT_EQ(*answer, fmt::format("[{{\"source\":\"{0}\",\"outcome\":{{\"status\":\"reverted\","
                                 "\"restoredPath\":\"{1}\"}}}},"
                                 "{{\"source\":\"{2}\",\"outcome\":{{\"status\":\"failed\","
                                 "\"error\":\"the renamed file is no "
                                 "longer at its recorded location\"}}}}]\n"
                                 "\"couldn't write {3}: No space left on device (os error 28)\"\n"
                                 "1 batches\n1 entries\n",
                                 media("b.mkv").string(), media("a.mkv").string(),
                                 media("d.mkv").string(), (config / "app/history.json").string()));
}

TEST_F(HistoryCommands, AFoldThatFailsIsLoggedWhereTheWindowLogs) {
  sandbox_.write("media/a", "a");
  fs::create_directories(app_.dir());
  {
    // Drives the journal directly to leave what an interrupted run would: the act is announced,
    // the file is moved, and nothing marks the batch as finished.
    auto journal =
        core::BatchJournal::start(history_file(), RenameAction::Move, {{media("a").string(), "b"}});
    ASSERT_OK(journal);
    struct stat st {};
    // Taken before the move. A rename within one file system keeps the inode, so this identity
    // also fits the file at its new path.
    ASSERT_EQ(::lstat(media("a").c_str(), &st), 0);
    const std::string from = media("a").string(), to = media("b").string();
    core::ActAhead act;
    act.from = from;
    act.to = to;
    act.device = st.st_dev;
    act.inode = st.st_ino;
    // The act is announced before the file moves, so a run cut short between the two still leaves
    // a trace of what it was about to do.
    journal->ahead(act);
    fs::rename(media("a"), media("b"));
  }  // cut short: the journal stays
  test::hand_over(sandbox_.root());
  const fs::path dir = app_.dir();
  // Listing tries to fold the leftover journal into the history, which means writing to the
  // folder. Mode 0555 stops that only for an unprivileged process.
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(dir.c_str(), 0555);
    test::RecordingLog log;
    app_.set_log(&log);
    (void)list_rename_history(app_);
    std::string seen;
    // The fixed message and the cause are separate parts of a record, and the cause is in the
    // OT_ERROR field.
    for (const auto& r : log.records()) seen += r.message + " | " + r.fields.at("OT_ERROR") + "\n";
    return seen;
  });
  // Only the start and the system error are checked, because the text between them isn't fixed
  // here. Position 0 makes rfind a prefix test.
  EXPECT_EQ(answer.rfind("couldn't fold a journal left beside the undo history | couldn't ", 0), 0u)
      << answer;
  EXPECT_NE(answer.find("Permission denied (os error 13)\n"), std::string::npos) << answer;
}

TEST_F(HistoryCommands, ABatchThatFitsOnANearlyFullDiskIsNotRefusedForItsJournal) {
  // Three 600 KiB copies on a 4 MiB disk that holds the configuration folder too, as a small
  // home partition does.
  const fs::path small = sandbox_ / "small";
  fs::create_directories(small);
  // Three sources and three copies of 600 KiB take 3600 KiB of the 4096 KiB. The 496 KiB left must
  // do for the journal and the history, so a large reserve for the journal would refuse a batch
  // that fits.
  const auto answer = test::run_on_small_file_system(small, 4 << 20, [&] {
    test::FakeAppHandle app{small / "config"};
    std::vector<core::RenamePlanItem> items;
    for (const char* name : {"a.mkv", "b.mkv", "c.mkv"}) {
      sandbox_.write(small / "media" / name, std::string(600 << 10, name[0]));
      items.push_back({(small / "media" / name).string(), std::string("copy of ") + name});
    }
    const auto results = core::Json::parse(
        execute_rename(app, items, RenameAction::Copy, ConflictPolicy::Skip).text);
    std::string seen;
    for (const auto& r : results)
      seen += r.at("outcome").at("status").template get<std::string>() + "\n";
    const auto listed = history_of(app);
    // Counts entries only when there is exactly one batch, so a missing or split batch shows up as
    // 0 recorded.
    return seen + std::to_string(listed.size() == 1 ? listed.at(0).at("entries").size() : 0) +
           " recorded\n";
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
  EXPECT_EQ(*answer, "renamed\nrenamed\nrenamed\n3 recorded\n");
}

}  // namespace
}  // namespace ot::commands
