// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/history_file.h"
#include "core/revert.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// The state a batch leaves: each entry's file at its new path, holding the name it came from,
// with the identity the engine records; the sources of the entries are the files there were.
class UndoOrder : public test::SandboxedTest {
 protected:
  fs::path at(const std::string& name) const { return sandbox_ / name; }

  HistoryBatch after_batch(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& e : names()) fs::remove_all(at(e));
    HistoryBatch batch{"batch-1", 1, RenameAction::Move, {}};
    for (const auto& [from, to] : entries) {
      sandbox_.write(to, from);
      struct stat st {};
      EXPECT_EQ(::lstat(at(to).c_str(), &st), 0);
      batch.entries.push_back({at(from), at(to),
                               MadeIdentity{static_cast<std::uint64_t>(st.st_dev),
                                            static_cast<std::uint64_t>(st.st_ino)}});
    }
    return batch;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sandbox_.root()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(UndoOrder, ABatchComesBackLastEntryFirst) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> entries;  // (source, new path)
  };
  const Case cases[] = {
      // Each into the name the one before it left, carried out in the entries' order.
      {"a chain down", {{"E02", "E01"}, {"E03", "E02"}, {"E04", "E03"}}},
      // The plan's order, which the batch carried out from its end.
      {"a chain up", {{"E01", "E02"}, {"E02", "E03"}, {"E03", "E04"}}},
      {"a chain in no order", {{"E04", "E03"}, {"E02", "E01"}, {"E05", "E04"}, {"E03", "E02"}}},
      {"a swap", {{"A", "B"}, {"B", "A"}}},
      {"a cycle of three", {{"C", "A"}, {"A", "B"}, {"B", "C"}}},
      {"a swap beside a chain", {{"E03", "E02"}, {"A", "B"}, {"E02", "E01"}, {"B", "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryBatch batch = after_batch(c.entries);
    const auto results = revert_batch(batch);
    ASSERT_EQ(results.size(), batch.entries.size());
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Answered in the order of the entries.
      EXPECT_EQ(results[i], (RevertResult{batch.entries[i].new_path,
                                          RevertOutcome::reverted(batch.entries[i].source)}));
      sources.push_back(c.entries[i].first);
      EXPECT_EQ(Sandbox::read(at(sources.back())), sources.back());
    }
    // Nothing left under a hidden name.
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(names(), sources);
  }
}

TEST_F(UndoOrder, ASwapWhoseOtherHalfCantComeBackLosesNothing) {
  const HistoryBatch batch = after_batch({{"A", "B"}, {"B", "A"}});
  // Since the batch, the file at A was put elsewhere and another put in its place.
  fs::rename(at("A"), at("elsewhere"));
  sandbox_.write("A", "someone else's");
  const auto results = revert_batch(batch);
  EXPECT_EQ(results[0].outcome, RevertOutcome::skipped_conflict(at("A")));
  EXPECT_EQ(results[1].outcome.status, RevertOutcome::Status::Failed);
  EXPECT_EQ(Sandbox::read(at("A")), "someone else's");
  EXPECT_EQ(Sandbox::read(at("B")), "A");
  EXPECT_EQ(Sandbox::read(at("elsewhere")), "B");
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "elsewhere"}));
}

TEST_F(UndoOrder, ACycleThatCantCloseHidesNoFileAndSaysWhereEachIs) {
  // A -> B, B -> C, C -> A; then the user replaced the file at C (keeping the old one, so
  // that the new one can't be given its inode number).
  HistoryBatch batch = after_batch({{"A", "B"}, {"B", "C"}, {"C", "A"}});
  fs::rename(at("C"), at("kept"));
  sandbox_.write("C", "someone else's");
  const auto results = revert_batch(batch);
  EXPECT_EQ(results[0].outcome, RevertOutcome::reverted(at("A")));
  EXPECT_EQ(results[1].outcome.status, RevertOutcome::Status::Failed);
  // C's own file can't go back to C: it comes back beside it, where the history will say.
  EXPECT_EQ(results[2].outcome.status, RevertOutcome::Status::Failed);
  EXPECT_EQ(results[2].outcome.path, at("C (1)"));
  EXPECT_EQ(results[2].outcome.error,
            "another file is at its old name now, so the file was put at " + at("C (1)").string());
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "C (1)", "kept"}));
  EXPECT_EQ(Sandbox::read(at("A")), "A");
  EXPECT_EQ(Sandbox::read(at("C")), "someone else's");
  EXPECT_EQ(Sandbox::read(at("C (1)")), "C");

  // Through the history: the batch keeps the two entries, the moved one where its file is.
  batch = after_batch({{"A", "B"}, {"B", "C"}, {"C", "A"}});
  fs::rename(at("C"), at("kept"));
  sandbox_.write("C", "someone else's");
  const fs::path file = sandbox_ / "config/history.json";
  fs::create_directories(file.parent_path());
  ASSERT_OK(save_history_file(file, {batch}));
  ASSERT_OK(undo_batch(file, batch.id));
  const History h = load_history_file(file);
  ASSERT_EQ(h.size(), 1u);
  ASSERT_EQ(h[0].entries.size(), 2u);
  EXPECT_EQ(h[0].entries[0].new_path, at("C"));
  EXPECT_EQ(h[0].entries[1].source, at("C"));
  EXPECT_EQ(h[0].entries[1].new_path, at("C (1)"));
}

class PartUndone : public test::SandboxedTest {
 protected:
  fs::path file() const { return sandbox_ / "history.json"; }
  std::string at(const std::string& name) const { return (sandbox_ / name).string(); }
  MadeIdentity identity(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(at(name).c_str(), &st), 0);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
};

TEST_F(PartUndone, EntriesNotRevertedKeepTheBatchUnderItsIdUntilNoneIsLeft) {
  sandbox_.write("new-a", "a");
  sandbox_.write("new-b", "b");
  sandbox_.write("new-c", "c");
  sandbox_.write("b", "in the way");
  const HistoryBatch ours{"batch-2",
                          2,
                          RenameAction::Move,
                          {{at("a"), at("new-a"), identity("new-a")},
                           {at("b"), at("new-b"), identity("new-b")},
                           {at("c"), at("new-c"), identity("new-c")}}};
  const HistoryBatch newer{"batch-3", 3, RenameAction::Move, {{"/m/x", "/m/y"}}};
  const HistoryBatch older{"batch-1", 1, RenameAction::Move, {{"/m/p", "/m/q"}}};
  ASSERT_OK(save_history_file(file(), {newer, ours, older}));
  fs::rename(at("new-c"), at("c-by-hand"));

  auto results = undo_batch(file(), "batch-2");
  ASSERT_OK(results);
  EXPECT_EQ((*results)[0].outcome, RevertOutcome::reverted(at("a")));
  EXPECT_EQ((*results)[1].outcome, RevertOutcome::skipped_conflict(at("b")));
  EXPECT_EQ((*results)[2].outcome.status, RevertOutcome::Status::Failed);
  // The two not reverted stay, as the batch, in its place.
  HistoryBatch left = ours;
  left.entries.erase(left.entries.begin());
  EXPECT_EQ(load_history_file(file()), (History{newer, left, older}));

  // The cause fixed, undone again: only the one that can't come back is left.
  fs::remove(at("b"));
  results = undo_batch(file(), "batch-2");
  ASSERT_OK(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].outcome, RevertOutcome::reverted(at("b")));
  left.entries.erase(left.entries.begin());
  EXPECT_EQ(load_history_file(file()), (History{newer, left, older}));

  fs::rename(at("c-by-hand"), at("new-c"));
  ASSERT_OK(undo_batch(file(), "batch-2"));
  EXPECT_EQ(load_history_file(file()), (History{newer, older}));
  EXPECT_EQ(Sandbox::read(at("a")) + Sandbox::read(at("b")) + Sandbox::read(at("c")), "abc");
}

TEST_F(PartUndone, ACopyBatchKeepsTheCopiesItCouldNotDelete) {
  sandbox_.write("a", "a");
  sandbox_.write("b", "b");
  std::vector<HistoryEntry> entries;
  for (const auto* name : {"a", "b"}) {
    const auto made =
        rename_one(at(name), std::string("copy-") + name, RenameAction::Copy, ConflictPolicy::Skip);
    ASSERT_EQ(made.status, RenameOutcome::Status::Renamed);
    entries.push_back({at(name), made.path, made.made});
  }
  ASSERT_OK(save_history_file(file(), {{"batch-1", 1, RenameAction::Copy, entries}}));
  sandbox_.write("copy-b", "edited since");
  const auto results = undo_batch(file(), "batch-1");
  ASSERT_OK(results);
  EXPECT_EQ((*results)[0].outcome, RevertOutcome::reverted(at("a")));
  EXPECT_EQ((*results)[1].outcome.status, RevertOutcome::Status::Failed);
  EXPECT_EQ(load_history_file(file()), (History{{"batch-1", 1, RenameAction::Copy, {entries[1]}}}));
  EXPECT_FALSE(fs::exists(at("copy-a")));
}

}  // namespace
}  // namespace ot::core
