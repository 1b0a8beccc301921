// SPDX-License-Identifier: GPL-3.0-or-later
// A plan as a whole: items onto one name, chains, cycles, and what a dry run may know of them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/rename.h"
#include "support/batch_text.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using Status = RenameOutcome::Status;
using test::folder_text;
using test::Sandbox;
using test::statuses;

// Runs rename plans on real files and compares both the reported outcomes and the folder's final
// contents with what the action and the conflict policy call for. A test fills a fresh folder,
// builds items from full source paths and relative target names, hands them to execute_renames and
// reads the folder back as one line of text. Outcomes come back in the plan's order, even where
// the work has to be done in another. Where predict_renames is tested too, it runs first, while
// the folder is still in its starting state, and must give equal outcomes.
constexpr std::string_view kTaken = "another file of this batch already has this name";
// Here the name is occupied by a source file of the plan that has not moved away, whereas kTaken
// means that an earlier item has already filled the name.
constexpr std::string_view kHeld = "another file of this batch is still at this name";

constexpr RenameAction kActions[] = {RenameAction::Move, RenameAction::Copy, RenameAction::Symlink};
constexpr ConflictPolicy kPolicies[] = {ConflictPolicy::Skip, ConflictPolicy::AutoNumber,
                                        ConflictPolicy::Override};

std::string label(RenameAction a, ConflictPolicy p) {
  return std::string(action_name(a)) + "/" + to_json(p).get<std::string>();
}

// Each call to folder gives a separate directory, so a loop over actions or policies starts every
// round from the same files and sees nothing of the round before.
class RenameBatch : public test::SandboxedTest {
 protected:
  // Writes each name with its content into a fresh folder and returns the folder.
  fs::path folder(const std::map<std::string, std::string>& files) {
    // The counter goes up before use, giving case1, case2 and so on. create_directory makes no
    // parents, so the sandbox itself must exist by now.
    const fs::path dir = sandbox_ / fmt::format("case{}", ++cases_);
    fs::create_directory(dir);
    for (const auto& [name, content] : files) sandbox_.write(dir / name, content);
    return dir;
  }
  // Target names are passed on exactly as written, so that bad ones such as "x//y.mkv" reach the
  // validation. Joining doesn't normalize the source either: "./B" stays a second spelling of B.
  static std::vector<RenamePlanItem> plan(
      const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<RenamePlanItem> items;
    for (const auto& [from, to] : moves) items.push_back({(dir / from).native(), to});
    return items;
  }

 private:
  // GoogleTest builds a new fixture for each test, so the count starts again at zero every time.
  int cases_ = 0;
};

TEST_F(RenameBatch, TwoItemsOntoOneNameNeverLoseAFile) {
  struct Case {
    ConflictPolicy policy;
    bool there_before;  // a file of that name stood there before the plan
    std::string results;
    std::string moved;  // the folder afterwards, for the move action
  };
  const std::string taken = fmt::format("failed:{}", kTaken);
  // The first item in plan order gets the name. With AutoNumber and a file already there, A finds
  // Show.mkv occupied and takes (1), then B finds both occupied and takes (2), while the old file
  // stays. The expected folder text is sorted by whole entries, so "Show (1).mkv=B" comes before
  // "Show.mkv=A".
  const Case cases[] = {
      {ConflictPolicy::Override, false, "renamed:Show.mkv " + taken, "Show.mkv=A b.mkv=B"},
      // What was there before the plan is replaced once, by the first item only.
      {ConflictPolicy::Override, true, "renamed:Show.mkv " + taken, "Show.mkv=A b.mkv=B"},
      {ConflictPolicy::Skip, false, "renamed:Show.mkv skipped:Show.mkv", "Show.mkv=A b.mkv=B"},
      {ConflictPolicy::Skip, true, "skipped:Show.mkv skipped:Show.mkv",
       "Show.mkv=old a.mkv=A b.mkv=B"},
      {ConflictPolicy::AutoNumber, false, "renamed:Show.mkv renamed:Show (1).mkv",
       "Show (1).mkv=B Show.mkv=A"},
      {ConflictPolicy::AutoNumber, true, "renamed:Show (1).mkv renamed:Show (2).mkv",
       "Show (1).mkv=A Show (2).mkv=B Show.mkv=old"},
  };
  for (const auto& c : cases) {
    for (auto action : kActions) {
      SCOPED_TRACE(label(action, c.policy) + (c.there_before ? " over a file" : ""));
      std::map<std::string, std::string> files = {{"a.mkv", "A"}, {"b.mkv", "B"}};
      if (c.there_before) files["Show.mkv"] = "old";
      const fs::path dir = folder(files);
      const auto results = execute_renames(
          plan(dir, {{"a.mkv", "Show.mkv"}, {"b.mkv", "Show.mkv"}}), action, c.policy);
      // The outcomes don't depend on the action, so one column serves for moves, copies and links.
      EXPECT_EQ(statuses(results), c.results);
      // Copies and links leave a.mkv and b.mkv in place, so the folder text in the table fits
      // moves only.
      if (action == RenameAction::Move) {
        EXPECT_EQ(folder_text(dir), c.moved);
      }
      // Only a move under AutoNumber takes b.mkv to a new name. In every other combination B must
      // still be readable at its source, whether its item was done, skipped or failed.
      if (action != RenameAction::Move || c.policy != ConflictPolicy::AutoNumber) {
        EXPECT_EQ(Sandbox::read(dir / "b.mkv"), "B");
      }
    }
  }
}

// If Override applied between items of one plan, each move would replace the one before and only
// the content 4 would be left. The first item wins instead, and the other three files keep their
// names.
TEST_F(RenameBatch, FourEpisodesRenderedToOneNameUnderOverrideKeepThreeWhereTheyAre) {
  const fs::path dir = folder({{"e1.mkv", "1"}, {"e2.mkv", "2"}, {"e3.mkv", "3"}, {"e4.mkv", "4"}});
  const auto results = execute_renames(
      plan(dir,
           {{"e1.mkv", "1.mkv"}, {"e2.mkv", "1.mkv"}, {"e3.mkv", "1.mkv"}, {"e4.mkv", "1.mkv"}}),
      RenameAction::Move, ConflictPolicy::Override);
  const std::string taken = fmt::format("failed:{}", kTaken);
  EXPECT_EQ(statuses(results), "renamed:1.mkv " + taken + " " + taken + " " + taken);
  EXPECT_EQ(folder_text(dir), "1.mkv=1 e2.mkv=2 e3.mkv=3 e4.mkv=4");
}

TEST_F(RenameBatch, OverrideLeavesAFileOfThePlanThatDoesNotMoveAway) {
  // b.mkv's own item is refused (or already in place), so b.mkv stays and a.mkv can't have it.
  for (std::string_view second : {"x//y.mkv", "b.mkv"}) {
    for (auto action : {RenameAction::Move, RenameAction::Symlink}) {
      SCOPED_TRACE(std::string(action_name(action)) + " " + std::string(second));
      const fs::path dir = folder({{"a.mkv", "A"}, {"b.mkv", "B"}});
      const auto items = plan(dir, {{"a.mkv", "b.mkv"}, {"b.mkv", std::string(second)}});
      const auto results = execute_renames(items, action, ConflictPolicy::Override);
      // Only the first outcome is compared, because the second depends on the loop: one target is
      // refused, the other is the name the file already has.
      EXPECT_EQ(results[0].outcome, RenameOutcome::failed(std::string(kHeld)));
      EXPECT_EQ(folder_text(dir), "a.mkv=A b.mkv=B");
    }
  }
  // A link needs its source where it is: nothing of the plan replaces it.
  const fs::path dir = folder({{"a.mkv", "A"}, {"b.mkv", "B"}});
  // The second link is still made although the first item failed. Had a link to a.mkv replaced
  // b.mkv, the content B would be lost and c.mkv would lead to A.
  const auto linked = execute_renames(plan(dir, {{"a.mkv", "b.mkv"}, {"b.mkv", "c.mkv"}}),
                                      RenameAction::Symlink, ConflictPolicy::Override);
  EXPECT_EQ(statuses(linked), fmt::format("failed:{} renamed:c.mkv", kHeld));
  EXPECT_EQ(folder_text(dir), "a.mkv=A b.mkv=B c.mkv->b.mkv");
}

// The first item depends on the outcome of the second, so whether e2.mkv is free can't be decided
// from the plan alone: the move away from it has to have succeeded.
TEST_F(RenameBatch, AMoverThatFailsKeepsItsFileFromTheItemThatWaitedForIt) {
  // e2's move fails (its folder can't be made: a file stands there), so e1 must not replace e2.
  const fs::path dir = folder({{"e1.mkv", "1"}, {"e2.mkv", "2"}, {"sub", "a file"}});
  const auto results = execute_renames(plan(dir, {{"e1.mkv", "e2.mkv"}, {"e2.mkv", "sub/e3.mkv"}}),
                                       RenameAction::Move, ConflictPolicy::Override);
  EXPECT_EQ(results[0].outcome, RenameOutcome::failed(std::string(kHeld)));
  // The status is enough here; the wording of this error isn't what the test is about.
  EXPECT_EQ(results[1].outcome.status, Status::Failed);
  EXPECT_EQ(folder_text(dir), "e1.mkv=1 e2.mkv=2 sub=a file");
}

TEST_F(RenameBatch, ChainsUpAndDownAreNoConflictUnderAnyPolicy) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> before;
    std::vector<std::pair<std::string, std::string>> moves;
    std::string_view after;
  };
  // Taken in plan order, "up" would find E02 occupied at its first item, and each policy would go
  // wrong in its own way: a skip, a number, or the loss of 2. It works from the free end: E03 to
  // E04, E02 to E03, then E01 to E02. "down" already lists its items in a workable order.
  const Case cases[] = {
      {"up",
       {{"E01", "1"}, {"E02", "2"}, {"E03", "3"}},
       {{"E01", "E02"}, {"E02", "E03"}, {"E03", "E04"}},
       "E02=1 E03=2 E04=3"},
      {"down",
       {{"E02", "2"}, {"E03", "3"}, {"E04", "4"}},
       {{"E02", "E01"}, {"E03", "E02"}, {"E04", "E03"}},
       "E01=2 E02=3 E03=4"},
      // The chain's items out of order, with an unrelated one among them.
      {"mixed",
       {{"E01", "1"}, {"E02", "2"}, {"x", "x"}},
       {{"E02", "E03"}, {"x", "y"}, {"E01", "E02"}},
       "E02=1 E03=2 y=x"},
  };
  for (const auto& c : cases) {
    for (auto policy : kPolicies) {
      SCOPED_TRACE(std::string(c.name) + " " + to_json(policy).get<std::string>());
      const fs::path dir = folder(c.before);
      const auto items = plan(dir, c.moves);
      const auto results = execute_renames(items, RenameAction::Move, policy);
      // Stops here on a wrong count, since the loop below indexes results by the plan's positions.
      ASSERT_EQ(results.size(), items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(results[i].source, items[i].source);  // the plan's order
        // The full target path is compared, so a numbered name such as "E02 (1)" would fail even
        // though the item counts as renamed.
        EXPECT_EQ(results[i].outcome, RenameOutcome::renamed((dir / items[i].new_name).native()));
      }
      EXPECT_EQ(folder_text(dir), c.after);
    }
  }
}

TEST_F(RenameBatch, OverrideReplacesNoSourceOfTheBatchThatIsStillAtItsName) {
  // A copy or a link leaves its source where it is, so no item may replace it, whatever became
  // of its own item; a move's source is free once its item has moved it.
  struct Case {
    std::string_view name;
    RenameAction action;
    std::vector<std::pair<std::string, std::string>> items;
    std::string results, after;
  };
  const std::string held = "failed:" + std::string(kHeld);
  // Both files exist at the start of every row. In "copy onto one copied on", C=b shows that B
  // still had its own content when it was copied. "copy swap" fails on both sides, because a copy
  // never frees its source, while the same chain as a move goes through.
  const Case cases[] = {
      {"copy onto one left unchanged",
       RenameAction::Copy,
       {{"B", "B"}, {"A", "B"}},
       "unchanged " + held,
       "A=a B=b"},
      {"copy onto one refused",
       RenameAction::Copy,
       {{"B", ""}, {"A", "B"}},
       "failed:\"\" is not a valid target: empty " + held,
       "A=a B=b"},
      {"copy onto one copied on",
       RenameAction::Copy,
       {{"A", "B"}, {"B", "C"}},
       held + " renamed:C",
       "A=a B=b C=b"},
      {"copy swap", RenameAction::Copy, {{"A", "B"}, {"B", "A"}}, held + " " + held, "A=a B=b"},
      {"link onto one linked on",
       RenameAction::Symlink,
       {{"A", "B"}, {"B", "C"}},
       held + " renamed:C",
       "A=a B=b C->B"},
      {"move onto one moved on",
       RenameAction::Move,
       {{"A", "B"}, {"B", "C"}},
       "renamed:B renamed:C",
       "B=a C=b"},
      {"move onto one refused",
       RenameAction::Move,
       {{"B", "x//y"}, {"A", "B"}},
       "failed:\"x//y\" is not a valid target: contains an empty path segment (e.g. a leading, "
       "trailing, or doubled '/') " +
           held,
       "A=a B=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder({{"A", "a"}, {"B", "b"}});
    // Override is the policy to test here, being the one that would otherwise replace the file
    // standing at the target.
    const auto results = execute_renames(plan(dir, c.items), c.action, ConflictPolicy::Override);
    EXPECT_EQ(statuses(results), c.results);
    EXPECT_EQ(folder_text(dir), c.after);
  }
}

// A cycle has no free end to begin at, so one file must step aside first. For the swap that can
// mean A to a temporary name, B to A, then the temporary name to B.
TEST_F(RenameBatch, CyclesGoThroughAHiddenNameThatIsGoneAfterwards) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> moves;
    std::string_view after;
  };
  const Case cases[] = {
      {"swap", {{"A", "B"}, {"B", "A"}}, "A=b B=a"},
      {"three", {{"A", "B"}, {"B", "C"}, {"C", "A"}}, "A=c B=a C=b"},
      {"three the other way", {{"A", "C"}, {"B", "A"}, {"C", "B"}}, "A=b B=c C=a"},
  };
  for (const auto& c : cases) {
    for (auto policy : kPolicies) {
      SCOPED_TRACE(std::string(c.name) + " " + to_json(policy).get<std::string>());
      std::map<std::string, std::string> files;
      // In a cycle every target is also a source, so the left-hand names alone give all the files.
      for (const auto& [from, to] : c.moves) {
        std::string content = from;
        // Each file holds its starting name in lower case, so the expected text shows where a file
        // came from: "A=c" means that the file now at A began as C.
        std::transform(content.begin(), content.end(), content.begin(), ::tolower);
        files[from] = content;
      }
      const fs::path dir = folder(files);
      const auto items = plan(dir, c.moves);
      const auto results = execute_renames(items, RenameAction::Move, policy);
      for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(results[i].source, items[i].source);
        EXPECT_EQ(results[i].outcome, RenameOutcome::renamed((dir / items[i].new_name).native()));
      }
      EXPECT_EQ(folder_text(dir), c.after);
    }
  }
}

// The swap must go through as if the third item weren't there, and x then meets B as a name
// already given to A's item. Replacing it under Override would lose the content a.
TEST_F(RenameBatch, AThirdItemOntoANameOfASwapIsTheLaterOfTwo) {
  struct Case {
    ConflictPolicy policy;
    std::string results, after;
  };
  const Case cases[] = {
      {ConflictPolicy::Override, fmt::format("renamed:B renamed:A failed:{}", kTaken),
       "A=b B=a x=x"},
      {ConflictPolicy::Skip, "renamed:B renamed:A skipped:B", "A=b B=a x=x"},
      {ConflictPolicy::AutoNumber, "renamed:B renamed:A renamed:B (1)", "A=b B (1)=x B=a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(c.policy).get<std::string>());
    const fs::path dir = folder({{"A", "a"}, {"B", "b"}, {"x", "x"}});
    const auto results = execute_renames(plan(dir, {{"A", "B"}, {"B", "A"}, {"x", "B"}}),
                                         RenameAction::Move, c.policy);
    EXPECT_EQ(statuses(results), c.results);
    EXPECT_EQ(folder_text(dir), c.after);
  }
}

// POSIX rename does nothing and reports success when both names are links to one file. Passed on
// as it is, that would count as a rename while a.mkv was still there, so the case has to be an
// error.
TEST_F(RenameBatch, MovingOntoAnotherHardLinkOfTheSameFileFailsAndChangesNothing) {
  const fs::path dir = folder({{"a.mkv", "A"}});
  fs::create_hard_link(dir / "a.mkv", dir / "b.mkv");
  const auto outcome =
      rename_one(dir / "a.mkv", "b.mkv", RenameAction::Move, ConflictPolicy::Override);
  ASSERT_EQ(outcome.status, Status::Failed);
  EXPECT_NE(outcome.error.find("are the same file"), std::string::npos) << outcome.error;
  EXPECT_EQ(folder_text(dir), "a.mkv=A b.mkv=A");
  // Equal contents would also fit two separate copies; a link count of 2 shows that both names
  // still lead to one file.
  EXPECT_EQ(fs::hard_link_count(dir / "a.mkv"), 2u);
}

TEST_F(RenameBatch, AnItemActsOnlyOnTheFileThatWasAtItsSource) {
  // The second item for B finds A's file there, which the batch itself has just put at B.
  const std::string moved = "failed:another item of this batch has already moved this file";
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> items;
    std::string results, after;
  };
  // In the first row b goes to C and a arrives at B before the third item runs. Going by the name
  // alone, that item would carry a on to D. In the second row "./B" differs from "B" as text, so
  // comparing path strings wouldn't reveal that both mean one file.
  const Case cases[] = {
      {"twice, with a file brought in between",
       {{"A", "B"}, {"B", "C"}, {"B", "D"}},
       "renamed:B renamed:C " + moved,
       "B=a C=b"},
      {"two spellings of one file", {{"B", "C"}, {"./B", "D"}}, "renamed:C " + moved, "A=a C=b"},
  };
  // No target is occupied by the time its item runs, so the policy makes no difference and one
  // expected result serves for all three.
  for (auto policy : kPolicies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + to_json(policy).get<std::string>());
      const fs::path dir = folder({{"A", "a"}, {"B", "b"}});
      const auto items = plan(dir, c.items);
      // The prediction has to come before the run, which moves the files it would look at.
      const auto predicted = predict_renames(items, RenameAction::Move, policy);
      const auto results = execute_renames(items, RenameAction::Move, policy);
      EXPECT_EQ(statuses(results), c.results);
      EXPECT_EQ(predicted, results);
      EXPECT_EQ(folder_text(dir), c.after);
    }
  }
}

TEST_F(RenameBatch, TheLaterOfTwoUnderOverrideSaysWhetherTheFirstTookTheName) {
  const fs::path dir = folder({{"B", "b"}, {"C", "c"}});
  // The first item's file is gone by the time it runs, so the name stays free.
  const auto results = execute_renames(plan(dir, {{"A", "N"}, {"B", "N"}, {"C", "N"}}),
                                       RenameAction::Move, ConflictPolicy::Override);
  // The name belongs to the first item that asked for it, even when that item fails. N is free,
  // yet B and C don't take it over, and their error differs from kTaken because no file of the
  // batch ever reached the name.
  EXPECT_EQ(statuses(results),
            "failed:No such file or directory (os error 2) "
            "failed:another file of this batch was given this name first (its own item failed) "
            "failed:another file of this batch was given this name first (its own item failed)");
  EXPECT_EQ(folder_text(dir), "B=b C=c");
  // A folder has the name: both are skipped as the first was.
  fs::create_directory(dir / "N");
  // Override replaces a file but not a folder, hence two skips. This second plan uses the same
  // directory and relies on the first having left B and C where they were.
  EXPECT_EQ(statuses(execute_renames(plan(dir, {{"B", "N"}, {"C", "N"}}), RenameAction::Move,
                                     ConflictPolicy::Override)),
            "skipped:N skipped:N");
}

TEST_F(RenameBatch, PredictedOutcomesAreWhatTheRealRunGivesAndTouchNothing) {
  // Common Linux file systems allow 255 bytes for one name, so 300 are too many. The name has no
  // bad segment, so it is the system that rejects it, and the prediction must foresee that too.
  const std::string too_long(300, 'x');
  // The position in this list pairs each item with its text in override_failed, so an item added
  // here needs an entry there at the same place.
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"a", "a//x"},  {"b", "../x"}, {"c", too_long},
      {"d", "x/./y"}, {"e", "same"}, {"e", "same"},  // the same source twice, onto one name
      {"a", "b"},                                    // onto b, whose own item is refused: b stays
      {"d", "c"},                                    // onto c, whose item fails at the act
      {"e", "f"},                                    // e already went to "same"
  };
  // An empty entry leaves the outcome to the comparison with the prediction. The second e item
  // meets two obstacles, a name already given and a source already moved, and reports the first;
  // the last item, with a free target, reports the moved source.
  const std::vector<std::optional<std::string>> override_failed = {
      "\"a//x\" is not a valid target: contains an empty path segment (e.g. a leading, trailing, "
      "or doubled '/')",
      "\"../x\" is not a valid target: contains a '.' or '..' path segment",
      "File name too long (os error 36)",
      "\"x/./y\" is not a valid target: contains a '.' or '..' path segment",
      std::nullopt,
      std::string(kTaken),
      std::string(kHeld),
      std::string(kHeld),
      "another item of this batch has already moved this file",
  };
  for (const ConflictPolicy policy :
       {ConflictPolicy::Override, ConflictPolicy::Skip, ConflictPolicy::AutoNumber}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const fs::path dir = folder({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}});
    const auto items = plan(dir, moves);
    const auto predicted = predict_renames(items, RenameAction::Move, policy);
    // Still the starting contents: the prediction has moved, created and removed nothing.
    EXPECT_EQ(folder_text(dir), "a=A b=B c=C d=D e=E");
    const auto results = execute_renames(items, RenameAction::Move, policy);
    EXPECT_EQ(predicted, results);
    // The other policies answer an occupied name with a skip or a number, so these texts are
    // checked for Override alone.
    if (policy == ConflictPolicy::Override) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        if (override_failed[i]) {
          EXPECT_EQ(results[i].outcome, RenameOutcome::failed(*override_failed[i]));
        }
      }
    }
    // AutoNumber gives the items aimed at b and c free names, so A ends at "b (1)" and D at "c
    // (1)". Under the other two policies they stay put, and the first e item is the one move that
    // happens.
    EXPECT_EQ(folder_text(dir), policy == ConflictPolicy::AutoNumber
                                    ? "b (1)=A b=B c (1)=D c=C same=E"
                                    : "a=A b=B c=C d=D same=E");
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace ot::core
