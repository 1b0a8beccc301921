// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/history_file.h"
#include "core/history_reader.h"
#include "core/rename.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

class Journal : public test::SandboxedTest {
 protected:
  fs::path history() const { return sandbox_ / "config/history.json"; }
  fs::path media(const std::string& name) const { return sandbox_ / "media" / name; }

  // The names in the configuration folder of journals, or with `kept`, of journals kept aside.
  std::vector<std::string> journal_names(bool kept = false) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox_ / "config")) {
      const std::string name = e.path().filename().string();
      if (kept ? name.find(".journal.unreadable-") != std::string::npos : is_journal_name(name))
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Moves media/<from> to media/<to> as the engine does, with its line in `journal` ahead, as
  // item `index`.
  RenameResult move(BatchJournal& journal, std::size_t index, const std::string& from,
                    const std::string& to) {
    const std::string source = media(from).native(), target = media(to).native();
    struct stat st {};
    EXPECT_EQ(::lstat(source.c_str(), &st), 0) << from;
    ActAhead act;
    act.index = index;
    act.from = source;
    act.to = target;
    act.device = st.st_dev;
    act.inode = st.st_ino;
    journal.ahead(act);
    RenameResult r{source, rename_one(source, to, RenameAction::Move, ConflictPolicy::Skip)};
    EXPECT_EQ(r.outcome.status, RenameOutcome::Status::Renamed) << from;
    journal.note(index, r);
    return r;
  }

  BatchJournal start(const std::vector<std::string>& sources) {
    std::vector<RenamePlanItem> plan;
    for (const auto& s : sources) plan.push_back({media(s), "new-" + s});
    fs::create_directories(sandbox_ / "config");
    auto journal = BatchJournal::start(history(), RenameAction::Move, plan);
    EXPECT_TRUE(journal.has_value()) << journal.error();
    return std::move(*journal);
  }
};

TEST_F(Journal, ReadsBackAsEachItemsActsAndSettlesAsTheBatchOfWhatMoved) {
  for (const auto* name : {"a.mkv", "b.mkv", "c.mkv"})
    sandbox_.write("media/" + std::string(name), name);
  std::string id;
  const std::string hidden = ".new-c.mkv.tmp-1-0-00000000";
  {
    BatchJournal journal = start({"a.mkv", "b.mkv", "c.mkv", "d.mkv"});
    id = journal.id();
    // Carried out out of the plan's order, c by way of a hidden name, d not at all.
    move(journal, 2, "c.mkv", hidden);
    move(journal, 1, "b.mkv", "new-b.mkv");
    move(journal, 2, hidden, "new-c.mkv");
    move(journal, 0, "a.mkv", "new-a.mkv");
  }  // the batch ends without its history being written
  ASSERT_EQ(journal_names(), std::vector<std::string>{"history-" + id + ".journal"});
  const fs::path file = sandbox_ / "config" / ("history-" + id + ".journal");
  const std::string text = Sandbox::read(file);
  const auto record = parse_journal(text);
  ASSERT_OK(record);
  EXPECT_EQ(record->batch.id, id);
  EXPECT_EQ(record->batch.timestamp, std::stoull(id.substr(6)));
  EXPECT_EQ(record->batch.action, RenameAction::Move);
  EXPECT_FALSE(record->undo);
  EXPECT_EQ(record->plan.size(), 4u);
  EXPECT_EQ(record->lines, 4u);
  EXPECT_EQ(record->refused, 0u);
  ASSERT_EQ(record->items.size(), 3u);
  ASSERT_EQ(record->items.at(2).size(), 2u);
  EXPECT_EQ(record->items.at(2)[0].act, JournalLine::Act::Move);
  EXPECT_EQ(record->items.at(2)[0].new_path, media(hidden));
  EXPECT_EQ(record->items.at(2)[1].source, media(hidden));

  const HistoryBatch batch = settle_journal(*record);
  ASSERT_EQ(batch.entries.size(), 3u);
  EXPECT_EQ(batch.entries[0].source, media("a.mkv"));
  EXPECT_EQ(batch.entries[0].new_path, media("new-a.mkv"));
  EXPECT_EQ(batch.entries[1].new_path, media("new-b.mkv"));
  // The item's own source, whatever names its file went by.
  EXPECT_EQ(batch.entries[2].source, media("c.mkv"));
  EXPECT_EQ(batch.entries[2].new_path, media("new-c.mkv"));
  for (const auto& e : batch.entries) EXPECT_TRUE(e.made.has_value());

  // A line the crash cut short is not read; the lines before it are.
  EXPECT_EQ(parse_journal(text + R"({"index":3,"act":"move","source":"/m/d","newPa)"), record);
}

TEST_F(Journal, AJournalLeftByABatchCutShortIsFoldedAtTheNextReadOrWrite) {
  HistoryReader reader;
  const std::vector<RenameResult> other = {{"/m/x", RenameOutcome::renamed("/m/y")}};
  struct Case {
    std::string_view name;
    std::function<void(const fs::path&)> access;
  };
  const Case cases[] = {
      {"loading", [](const fs::path& f) { (void)load_history_file(f); }},
      {"the list", [](const fs::path& f) { (void)listed_history(f); }},
      {"the list in pieces", [&](const fs::path& f) { (void)reader.heads(f); }},
      {"recording",
       [&](const fs::path& f) { ASSERT_OK(record_batch(f, other, RenameAction::Move)); }},
      {"taking a batch", [](const fs::path& f) { (void)take_batch(f, "batch-0"); }},
      {"undoing a batch", [](const fs::path& f) { (void)undo_batch(f, "batch-0"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_ / "media");
    fs::remove_all(sandbox_ / "config");
    for (const auto* name : {"a", "b", "c", "d"})
      sandbox_.write("media/" + std::string(name), name);
    fs::create_directories(sandbox_ / "config");
    // An older batch and one recorded while the cut batch ran.
    ASSERT_OK(save_history_file(
        history(), {{"batch-9999999999999", 9999999999999, RenameAction::Copy, {{"/m/n", "/m/o"}}},
                    {"batch-1", 1, RenameAction::Move, {{"/m/p", "/m/q"}}}}));
    std::string id;
    {
      BatchJournal journal = start({"a", "b", "c", "d"});
      id = journal.id();
      move(journal, 0, "a", "new-a");
      move(journal, 1, "b", "new-b");
      move(journal, 2, "c", "new-c");
      // Since the crash: B moved back by hand, and another file put where C was.
      fs::rename(media("new-b"), media("b"));
      fs::rename(media("new-c"), media("kept"));
      sandbox_.write("media/new-c", "someone else's");
    }
    c.access(history());
    EXPECT_TRUE(journal_names().empty());
    const History h = load_history_file(history());
    const auto it =
        std::find_if(h.begin(), h.end(), [&](const HistoryBatch& b) { return b.id == id; });
    ASSERT_NE(it, h.end());
    // Only what is still where the batch put it; among the others by its time.
    ASSERT_EQ(it->entries.size(), 1u);
    EXPECT_EQ(it->entries[0].source, media("a"));
    EXPECT_EQ(it->entries[0].new_path, media("new-a"));
    EXPECT_EQ(std::next(it)->id, "batch-1");
    EXPECT_NE(it, h.begin());
    // The file is history.json as ever.
    EXPECT_VALUE(parse_history(Sandbox::read(history())), h);
  }
}

TEST_F(Journal, AJournalWhoseBatchStillRunsIsLeftAlone) {
  sandbox_.write("media/a", "a");
  {
    BatchJournal journal = start({"a"});
    move(journal, 0, "a", "new-a");
    EXPECT_TRUE(load_history_file(history()).empty());
    EXPECT_EQ(listed_history(history()), "[]");
    EXPECT_EQ(journal_names().size(), 1u);
    EXPECT_FALSE(fs::exists(history()));
  }
  ASSERT_EQ(load_history_file(history()).size(), 1u);
  EXPECT_TRUE(journal_names().empty());
}

TEST_F(Journal, AnUnreadableJournalIsKeptAsideAndNeverDeleted) {
  const std::string head = R"({"id":"batch-5","timestamp":5,"action":"move","plan":[]})";
  const std::string entry = R"({"index":0,"source":"/m/a","newPath":"/m/b","device":1,"inode":2})";
  struct Case {
    std::string_view name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"a head cut short", head.substr(0, 20)},
      {"a head that isn't JSON", "{id:1}\n"},
      {"a head without its plan", R"({"id":"batch-5","timestamp":5,"action":"move"})"
                                  "\n"},
      {"an unknown action", R"({"id":"batch-5","timestamp":5,"action":"Move","plan":[]})"
                            "\n"},
      {"an entry that isn't JSON", head + "\n" + "{index:0}\n" + entry + "\n"},
      {"an entry without its index", head + "\n" +
                                         R"({"source":"/m/a","newPath":"/m/b"})"
                                         "\n"},
      {"an entry without its new path", head + "\n" +
                                            R"({"index":0,"source":"/m/a"})"
                                            "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_ / "config");
    fs::create_directories(sandbox_ / "config");
    ASSERT_OK(
        save_history_file(history(), {{"batch-1", 1, RenameAction::Move, {{"/m/p", "/m/q"}}}}));
    sandbox_.write("config/history-batch-5.journal", c.text);
    EXPECT_EQ(load_history_file(history()).size(), 1u);
    EXPECT_TRUE(journal_names().empty());
    const auto kept = journal_names(/*kept=*/true);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Sandbox::read(sandbox_ / "config" / kept[0]), c.text);
    // Kept aside once: the next read finds nothing more to do.
    EXPECT_EQ(load_history_file(history()).size(), 1u);
    EXPECT_EQ(journal_names(/*kept=*/true).size(), 1u);
  }
  // Not a file at all.
  fs::remove_all(sandbox_ / "config");
  fs::create_directories(sandbox_ / "config/history-batch-6.journal");
  (void)load_history_file(history());
  EXPECT_EQ(journal_names(/*kept=*/true).size(), 1u);
}

TEST_F(Journal, ABatchRecordedJustBeforeItsJournalWouldGoIsNotAddedTwice) {
  sandbox_.write("media/a", "a");
  {
    BatchJournal journal = start({"a"});
    const RenameResult r = move(journal, 0, "a", "new-a");
    // The crash came after the history was saved and before the journal was removed.
    ASSERT_OK(record_batch(history(), {r}, RenameAction::Move));
  }
  EXPECT_EQ(load_history_file(history()).size(), 1u);
  EXPECT_TRUE(journal_names().empty());
}

TEST_F(Journal, ABatchThatEndsIsRecordedAsBeforeAndLeavesNoJournal) {
  sandbox_.write("media/a", "a");
  sandbox_.write("media/b", "b");
  fs::create_directories(sandbox_ / "config");
  std::size_t told = 0;
  const auto run = run_recorded_batch(
      history(), {{media("a"), "A"}, {media("b"), "b"}, {media("missing"), "M"}},
      RenameAction::Move, ConflictPolicy::Skip, [&](std::size_t, const RenameResult&) {
        // The journal knows of each file before the next one moves.
        EXPECT_EQ(journal_names().size(), 1u);
        ++told;
      });
  EXPECT_EQ(told, 3u);
  ASSERT_OK(run.recorded);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[0].outcome, RenameOutcome::renamed(media("A")));
  EXPECT_EQ(run.results[1].outcome, RenameOutcome::unchanged());
  EXPECT_TRUE(journal_names().empty());
  const History h = load_history_file(history());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].entries,
            (std::vector<HistoryEntry>{{media("a"), media("A"), run.results[0].outcome.made}}));

  // Nothing renamed: no history file, and no journal either.
  fs::remove(history());
  const auto none =
      run_recorded_batch(history(), {{media("b"), "b"}}, RenameAction::Move, ConflictPolicy::Skip);
  EXPECT_FALSE(fs::exists(history()));
  EXPECT_TRUE(journal_names().empty());

  // No journal can be written there: the batch runs all the same, unrecorded.
  const auto nowhere = run_recorded_batch(sandbox_ / "gone/history.json", {{media("b"), "B"}},
                                          RenameAction::Move, ConflictPolicy::Skip);
  EXPECT_EQ(nowhere.results[0].outcome, RenameOutcome::renamed(media("B")));
  EXPECT_FALSE(nowhere.recorded.has_value());
}

TEST_F(Journal, AJournalOfTheEarlierFormatFoldsAndLeavesNoFileHidden) {
  // Lines written after each act, as journals were before their lines went ahead: b waits for
  // its name under a hidden one, a has its name.
  fs::create_directories(sandbox_ / "config");
  sandbox_.write("media/new-a", "a");
  const std::string hidden = ".new-b.tmp-1-0-00000000";
  sandbox_.write("media/" + hidden, "b");
  struct stat a {
  }, b{};
  ASSERT_EQ(::lstat(media("new-a").c_str(), &a), 0);
  ASSERT_EQ(::lstat(media(hidden).c_str(), &b), 0);
  const std::string text = fmt::format(
      R"({{"id":"batch-7","timestamp":7,"action":"move","plan":[{{"source":"{0}","newName":"new-a"}},{{"source":"{1}","newName":"new-b"}}]}})"
      "\n"
      R"({{"index":1,"source":"{1}","newPath":"{2}","device":{3},"inode":{4}}})"
      "\n"
      R"({{"index":0,"source":"{0}","newPath":"{5}","device":{6},"inode":{7}}})"
      "\n",
      media("a").string(), media("b").string(), media(hidden).string(), b.st_dev, b.st_ino,
      media("new-a").string(), a.st_dev, a.st_ino);
  sandbox_.write("config/history-batch-7.journal", text);
  const History h = load_history_file(history());
  ASSERT_EQ(h.size(), 1u);
  // b's file is back under its old name, which was free: nothing to record of it.
  ASSERT_EQ(h[0].entries.size(), 1u);
  EXPECT_EQ(h[0].entries[0].new_path, media("new-a"));
  EXPECT_EQ(Sandbox::read(media("b")), "b");
  EXPECT_FALSE(fs::exists(media(hidden)));
}

// Journals as a crash, a bit flip or another program could leave them: a fold believes only the
// lines the journal's own plan allows, and a journal with none of those is kept aside unread.
TEST_F(Journal, AFoldBelievesOnlyWhatTheJournalsOwnPlanAllows) {
  struct Case {
    std::string_view name;
    // The journal's lines after its head, from the line of a real move of media/a to new-a.
    std::function<std::string(const std::string& line)> lines;
    std::size_t size = 0;  // the file's size, when larger than its text (a room of zeros)
    std::size_t folded;    // entries folded; none: kept aside
  };
  const auto flip = [](std::string line, std::string_view from, std::string_view to) {
    const std::size_t at = line.find(from);
    return line.replace(at, from.size(), to);
  };
  const Case cases[] = {
      {"a line of the plan", [](const std::string& l) { return l; }, 0, 1},
      {"a flipped bit in its source",
       [&](const std::string& l) { return flip(l, "/media/a\"", "/mediA/a\""); }, 0, 0},
      {"a flipped bit in its new path",
       [&](const std::string& l) { return flip(l, "/media/new-a", "/mediA/new-a"); }, 0, 0},
      {"an index beyond the plan", [&](const std::string& l) { return flip(l, ":0,", ":1,"); }, 0,
       0},
      {"a new path that is another file",
       [&](const std::string& l) { return flip(l, "/media/new-a", "/config/settings.json"); }, 0,
       0},
      {"no identity",
       [&](const std::string& l) { return l.substr(0, l.find(",\"device\"")) + "}\n"; }, 0, 0},
      {"a hundred thousand lines for one item",
       [](const std::string& l) {
         std::string text;
         for (int i = 0; i < 100000; ++i) text += l;
         return text;
       },
       0, 1},
      {"a gigabyte of room after its lines", [](const std::string& l) { return l; },
       std::size_t{1} << 30, 1},
      {"larger than any journal", [](const std::string& l) { return l; },
       (std::size_t{1} << 32) + 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_ / "media");
    fs::remove_all(sandbox_ / "config");
    fs::create_directories(sandbox_ / "config");
    sandbox_.write("config/settings.json", "{}");
    sandbox_.write("media/new-a", "a");
    struct stat st {};
    ASSERT_EQ(::lstat(media("new-a").c_str(), &st), 0);
    const std::string head = fmt::format(
        R"({{"id":"batch-5","timestamp":5,"action":"move","plan":[{{"source":"{}","newName":"new-a"}}]}})"
        "\n",
        media("a").string());
    const std::string line = fmt::format(
        R"({{"index":0,"act":"move","source":"{}","newPath":"{}","device":{},"inode":{}}})"
        "\n",
        media("a").string(), media("new-a").string(), st.st_dev, st.st_ino);
    const fs::path file = sandbox_ / "config/history-batch-5.journal";
    sandbox_.write("config/history-batch-5.journal", head + c.lines(line));
    if (c.size > 0) fs::resize_file(file, c.size);  // sparse: zeros that take no room

    const History h = load_history_file(history());
    EXPECT_TRUE(journal_names().empty());
    EXPECT_EQ(journal_names(/*kept=*/true).size(), c.folded == 0 ? 1u : 0u);
    if (c.folded == 0) {
      EXPECT_TRUE(h.empty());
    } else {
      ASSERT_EQ(h.size(), 1u);
      ASSERT_EQ(h[0].entries.size(), c.folded);
      EXPECT_EQ(h[0].entries[0].new_path, media("new-a"));
      ASSERT_OK(undo_batch(history(), h[0].id));
      EXPECT_EQ(Sandbox::read(media("a")), "a");
    }
    EXPECT_EQ(Sandbox::read(sandbox_ / "config/settings.json"), "{}");
    EXPECT_FALSE(fs::exists(sandbox_ / "mediA"));
  }
}

TEST_F(Journal, ABatchFoldedIntoAFullHistoryIsNeverTheOneTheCutDrops) {
  fs::create_directories(sandbox_ / "config");
  History full;
  for (std::uint64_t t = 1049; t >= 1000; --t)
    full.push_back({fmt::format("batch-{}", t), t, RenameAction::Move, {{"/m/p", "/m/q"}}});
  ASSERT_OK(save_history_file(history(), full));
  sandbox_.write("media/a", "a");
  {
    BatchJournal journal = start({"a"});  // stamped now, then made older than all of them
    move(journal, 0, "a", "new-a");
    std::string text = Sandbox::read(journal.path());
    text = text.substr(0, text.find('\0'));
    const std::string stamp = journal.id().substr(6);
    for (std::size_t at; (at = text.find(stamp)) != std::string::npos;)
      text.replace(at, stamp.size(), "5");
    journal.remove();
    sandbox_.write("config/history-batch-5.journal", text);
  }
  const History h = load_history_file(history());
  ASSERT_EQ(h.size(), kHistoryLimit);
  EXPECT_EQ(h.back().id, "batch-5");
  EXPECT_EQ(h.back().entries.size(), 1u);
  EXPECT_EQ(h[h.size() - 2].id, "batch-1001");  // the oldest before it went instead
}

}  // namespace
}  // namespace ot::core
