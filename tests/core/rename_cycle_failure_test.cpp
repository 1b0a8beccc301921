// SPDX-License-Identifier: GPL-3.0-or-later
// A cycle whose items fail part-way: the file moved aside comes back under a visible name, and
// no hidden temporary name is left, whichever step failed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/rename.h"
#include "support/batch_text.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using Status = RenameOutcome::Status;
using test::folder_text;
using test::statuses;

class RenameCycleFailure : public test::SandboxedTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to two owners";
    ::chmod(sandbox_.root().c_str(), 0755);
  }
  // A folder where the unprivileged account may rename its own files only (sticky, like
  // /tmp); each name in `theirs` is made by root, so its rename is refused there. With
  // `sticky` false the folder isn't writable for that account at all.
  fs::path folder(const std::vector<std::string>& names, const std::vector<std::string>& theirs,
                  bool sticky = true) {
    const fs::path dir = sandbox_ / fmt::format("case{}", ++cases_);
    fs::create_directory(dir);
    ::chmod(dir.c_str(), sticky ? 01777 : 0755);
    for (const auto& name : names) {
      std::string content = name;
      std::transform(content.begin(), content.end(), content.begin(), ::tolower);
      sandbox_.write(dir / name, content);
      if (std::find(theirs.begin(), theirs.end(), name) == theirs.end()) {
        EXPECT_EQ(::lchown((dir / name).c_str(), test::kNobody, test::kNobody), 0) << name;
      }
    }
    return dir;
  }
  static std::string run(const fs::path& dir,
                         const std::vector<std::pair<std::string, std::string>>& moves,
                         ConflictPolicy policy) {
    return test::run_unprivileged([&] {
      std::vector<RenamePlanItem> items;
      for (const auto& [from, to] : moves) items.push_back({(dir / from).native(), to});
      const std::string done = statuses(execute_renames(items, RenameAction::Move, policy), " | ");
      return done + " || " + folder_text(dir);
    });
  }

 private:
  int cases_ = 0;
};

constexpr std::string_view kRefused = "Operation not permitted (os error 1)";
constexpr std::string_view kHeld = "another file of this batch is still at this name";

TEST_F(RenameCycleFailure, ASwapWhoseOtherHalfFailsPutsTheFileBack) {
  struct Case {
    ConflictPolicy policy;
    std::string expected;
  };
  const Case cases[] = {
      {ConflictPolicy::Skip, fmt::format("skipped:B | failed:{} || A=a B=b", kRefused)},
      {ConflictPolicy::Override, fmt::format("failed:{} | failed:{} || A=a B=b", kHeld, kRefused)},
      {ConflictPolicy::AutoNumber,
       fmt::format("renamed:B (1) | failed:{} || B (1)=a B=b", kRefused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(c.policy).get<std::string>());
    const fs::path dir = folder({"A", "B"}, {"B"});
    EXPECT_EQ(run(dir, {{"A", "B"}, {"B", "A"}}, c.policy), c.expected);
  }
}

TEST_F(RenameCycleFailure, AThreeCycleThatCantCloseKeepsTheFileUnderAFreeVisibleName) {
  // C has moved to A's name by the time B's move fails, so A's file can't go back to it.
  const fs::path dir = folder({"A", "B", "C"}, {"B"});
  const std::string kept = fmt::format(
      "failed:the target already exists; its own name was taken meanwhile, so the file is now "
      "at {}",
      (dir / "A (1)").string());
  EXPECT_EQ(run(dir, {{"A", "B"}, {"B", "C"}, {"C", "A"}}, ConflictPolicy::Skip),
            fmt::format("{} | failed:{} | renamed:A || A (1)=a A=c B=b", kept, kRefused));
}

TEST_F(RenameCycleFailure, ASwapThatCantMoveItsFirstFileAsideTouchesNothing) {
  const fs::path dir = folder({"A", "B"}, {}, false);
  EXPECT_EQ(run(dir, {{"A", "B"}, {"B", "A"}}, ConflictPolicy::Skip),
            "failed:Permission denied (os error 13) | skipped:A || A=a B=b");
}

}  // namespace
}  // namespace ot::core
