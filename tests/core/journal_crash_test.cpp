// SPDX-License-Identifier: GPL-3.0-or-later
// A window batch killed part-way, in a child process: what the history then says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/history_file.h"
#include "core/history_journal.h"
#include "core/rename.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

constexpr int kFiles = 40;

class KilledBatch : public test::SandboxedTest {
 protected:
  fs::path history() const { return sandbox_ / "config/history.json"; }
  fs::path media(int i) const { return sandbox_ / fmt::format("media/f{:02}", i); }
  fs::path renamed(int i) const { return sandbox_ / fmt::format("media/F{:02}", i); }

  void SetUp() override {
    fs::create_directories(sandbox_ / "config");
    for (int i = 1; i <= kFiles; ++i)
      sandbox_.write(media(i).lexically_relative(sandbox_.root()), std::to_string(i));
  }

  // A plan whose first item has no file (so nothing has moved when it is carried out), then
  // the files f01..f40 to F01..F40.
  std::vector<RenamePlanItem> plan() const {
    std::vector<RenamePlanItem> items{{(sandbox_ / "media/none").string(), "NONE"}};
    for (int i = 1; i <= kFiles; ++i)
      items.push_back({media(i).string(), renamed(i).filename().string()});
    return items;
  }

  // Runs the batch in a child that stops for good once item `stop_at` is carried out (and
  // journalled); answers its pid once it has stopped there.
  pid_t run_until(std::size_t stop_at) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const auto items = plan();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)run_recorded_batch(history(), items, RenameAction::Move, ConflictPolicy::Skip,
                               [&](std::size_t index, const RenameResult&) {
                                 if (index != stop_at) return;
                                 (void)!::write(ready[1], "x", 1);
                                 for (;;) ::pause();
                               });
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    return pid;
  }

  static void kill_now(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  }

  std::size_t journals() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(sandbox_ / "config"))
      n += is_journal_name(e.path().filename().string()) ? 1 : 0;
    return n;
  }
};

TEST_F(KilledBatch, TheHistoryListsExactlyWhatMovedBeforeTheKill) {
  struct Case {
    std::string_view name;
    std::size_t stop_at;  // the plan's item after which the batch is killed
    int moved;            // files f01.. that had moved by then
  };
  const Case cases[] = {
      {"before the first file moved", 0, 0},
      {"half-way", 20, 20},
      {"after the last file, before the history was written", kFiles, kFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_ / "config");
    fs::remove_all(sandbox_ / "media");
    SetUp();
    kill_now(run_until(c.stop_at));
    for (int i = 1; i <= kFiles; ++i) {
      // Every file is in exactly one place.
      ASSERT_NE(fs::exists(media(i)), fs::exists(renamed(i))) << i;
      ASSERT_EQ(fs::exists(renamed(i)), i <= c.moved) << i;
    }
    EXPECT_EQ(journals(), 1u);

    const History h = load_history_file(history());
    EXPECT_EQ(journals(), 0u);
    if (c.moved == 0) {
      EXPECT_TRUE(h.empty());
      continue;
    }
    ASSERT_EQ(h.size(), 1u);
    ASSERT_EQ(h[0].entries.size(), static_cast<std::size_t>(c.moved));
    for (int i = 1; i <= c.moved; ++i) {
      EXPECT_EQ(h[0].entries[i - 1].source, media(i));
      EXPECT_EQ(h[0].entries[i - 1].new_path, renamed(i));
    }
    // And it can be undone.
    const auto undone = undo_batch(history(), h[0].id);
    ASSERT_OK(undone);
    for (int i = 1; i <= kFiles; ++i) EXPECT_TRUE(fs::exists(media(i))) << i;
    EXPECT_TRUE(load_history_file(history()).empty());
  }
}

TEST_F(KilledBatch, TheJournalOfABatchStillRunningInAnotherProcessIsLeftAlone) {
  const pid_t pid = run_until(20);
  EXPECT_TRUE(load_history_file(history()).empty());
  EXPECT_EQ(listed_history(history()), "[]");
  EXPECT_EQ(journals(), 1u);
  kill_now(pid);
  const History h = load_history_file(history());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].entries.size(), 20u);
}

}  // namespace
}  // namespace ot::core
