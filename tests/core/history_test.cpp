// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history.h"
#include "core/history_file.h"
#include "core/history_reader.h"
#include "core/revert.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/folder_lock.h"
#include "core/paths.h"
#include "core/web/json_reader.h"
#include "support/expected.h"
#include "support/processes.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::core {

// GoogleTest finds this through argument-dependent lookup when an assertion on an outcome fails,
// and prints the JSON in place of raw bytes. It has to stand outside the unnamed namespace below,
// where that lookup wouldn't see it.
void PrintTo(const RevertOutcome& o, std::ostream* os) {
  *os << to_json(o).dump();
}

namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// The timestamp is the same whatever the id, and the one default entry keeps push_batch from
// dropping the batch as empty.
HistoryBatch batch(std::string id, RenameAction action = RenameAction::Move,
                   std::vector<HistoryEntry> entries = {{"/a", "/b"}}) {
  return {std::move(id), 1700000000000, action, std::move(entries)};
}

// The newest batch goes to the front and the oldest falls off the back: after 51 pushes "batch-51"
// is first, "batch-1" is gone and "batch-2" is last.
TEST(History, PushKeepsTheNewest50FirstAndDropsEmptyBatches) {
  History history;
  push_batch(history, batch("empty", RenameAction::Move, {}));
  EXPECT_TRUE(history.empty());
  for (int i = 1; i <= 51; ++i) push_batch(history, batch(fmt::format("batch-{}", i)));
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.front().id, "batch-51");
  EXPECT_EQ(history.back().id, "batch-2");
}

// With ...000 and ...002 taken, the first batch stamped ...000 moves to the gap at ...001. The
// second finds 000, 001 and 002 all taken and ends at 003. Id and timestamp move together, and
// since the newest is first, the 003 batch is at index 0.
TEST(History, ABatchStampedInAMillisecondAlreadyTakenGetsTheNextFreeOne) {
  History history;
  for (const auto& id : {"batch-1700000000000", "batch-1700000000002"}) {
    // substr(6) skips "batch-", so the timestamp is the number that is in the id.
    push_batch(history,
               {id, std::stoull(std::string(id).substr(6)), RenameAction::Move, {{"/a", "/b"}}});
  }
  for (int i = 0; i < 2; ++i) push_batch(history, batch("batch-1700000000000"));
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].id, "batch-1700000000003");
  EXPECT_EQ(history[0].timestamp, 1700000000003u);
  EXPECT_EQ(history[1].id, "batch-1700000000001");
  EXPECT_EQ(history[1].timestamp, 1700000000001u);
}

TEST(History, FileTextIsPrettyInDeclaredOrderWithoutAFinalLineFeed) {
  EXPECT_EQ(history_text({}), "[]");
  // The entries cover the forms an identity takes: none at all, one with a link text but no size
  // or time, and one with size and time but no link text. Members without a value are left out of
  // the file, whereas a size of 0 and a time before 1970 are values and must be written.
  const History history = {
      {"batch-5",
       5,
       RenameAction::Symlink,
       {{"/m/a.mkv", "/m/S01/b.mkv"},
        {"/m/c.mkv", "/m/d.mkv", MadeIdentity{2049, 18446744073709551615u, {}, {}, "/m/c.mkv"}}}},
      {"batch-4",
       4,
       RenameAction::Copy,
       {{"/m/e.mkv", "/m/f.mkv", MadeIdentity{7, 12, 0, -1500000000, {}}}}},
  };
  const std::string text = R"([
  {
    "id": "batch-5",
    "timestamp": 5,
    "action": "symlink",
    "entries": [
      {
        "source": "/m/a.mkv",
        "newPath": "/m/S01/b.mkv"
      },
      {
        "source": "/m/c.mkv",
        "newPath": "/m/d.mkv",
        "device": 2049,
        "inode": 18446744073709551615,
        "linkTarget": "/m/c.mkv"
      }
    ]
  },
  {
    "id": "batch-4",
    "timestamp": 4,
    "action": "copy",
    "entries": [
      {
        "source": "/m/e.mkv",
        "newPath": "/m/f.mkv",
        "device": 7,
        "inode": 12,
        "size": 0,
        "mtimeNs": -1500000000
      }
    ]
  }
])";
  EXPECT_EQ(history_text(history), text);
  // Reading the same text back must give equal batches, identities included, so nothing is lost on
  // the way through the file.
  EXPECT_VALUE(parse_history(text), history);
}

// One fault anywhere makes the whole text unreadable; no batch is salvaged from it. Unknown
// members are allowed, but they still have to be well-formed JSON and may not occur twice, even
// deep inside another unknown member.
TEST(History, ReadingIsStrict) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view name, text;
    bool readable;
  };
  // The cases with a NUL use the sv suffix, which keeps the full length. Without it the view would
  // end at the first NUL, and "NUL after the list" would test the readable text "[]". Near the
  // end, the identity members show their rules: device needs inode, size needs mtimeNs, and
  // linkTarget needs the identity.
  const Case cases[] = {
      {"empty list", "[]", true},
      {"white space around", " \n[]\n ", true},
      {"unknown members ignored",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","k":1}],"note":2}])",
       true},
      {"no entries in a batch", R"([{"id":"x","timestamp":1,"entries":[]}])", true},
      {"largest timestamp", R"([{"id":"x","timestamp":18446744073709551615,"entries":[]}])", true},
      {"not a list", R"({"id":"x"})", false},
      {"trailing text", "[] []", false},
      {"bad JSON", "[{", false},
      {"missing id", R"([{"timestamp":1,"entries":[]}])", false},
      {"missing timestamp", R"([{"id":"x","entries":[]}])", false},
      {"missing entries", R"([{"id":"x","timestamp":1}])", false},
      {"entry without newPath", R"([{"id":"x","timestamp":1,"entries":[{"source":"a"}]}])", false},
      {"member twice", R"([{"id":"x","id":"y","timestamp":1,"entries":[]}])", false},
      {"id of the wrong type", R"([{"id":1,"timestamp":1,"entries":[]}])", false},
      {"unknown action", R"([{"id":"x","timestamp":1,"action":"Move","entries":[]}])", false},
      {"null action", R"([{"id":"x","timestamp":1,"action":null,"entries":[]}])", false},
      {"negative timestamp", R"([{"id":"x","timestamp":-1,"entries":[]}])", false},
      {"fractional timestamp", R"([{"id":"x","timestamp":1.5,"entries":[]}])", false},
      {"timestamp written as a float", R"([{"id":"x","timestamp":1.0,"entries":[]}])", false},
      {"entries not a list", R"([{"id":"x","timestamp":1,"entries":{}}])", false},
      {"one bad batch spoils the file", R"([{"id":"x","timestamp":1,"entries":[]},{"id":2}])",
       false},
      {"byte-order mark first", "\xEF\xBB\xBF[]", true},
      {"unknown members of every kind",
       R"([{"id":"x","timestamp":1,"n":null,"b":[true,{"o":[1.5,-2,"s"]}],"entries":[]}])", true},
      {"escapes and a surrogate pair",
       R"([{"id":"\u0078\ud83d\ude00\n","timestamp":1,"entries":[]}])", true},
      {"NUL after the list", "[]\0"sv, false},
      {"NUL in a string",
       R"([{"id":"a)"
       "\0"
       R"(","timestamp":1,"entries":[]}])"sv,
       false},
      {"lone low surrogate", R"([{"id":"\udc00","timestamp":1,"entries":[]}])", false},
      {"lone high surrogate", R"([{"id":"\ud800","timestamp":1,"entries":[]}])", false},
      {"bytes that are not UTF-8", "[{\"id\":\"\xff\",\"timestamp\":1,\"entries\":[]}]", false},
      {"unknown member twice in an entry",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","k":1,"k":2}]}])", false},
      {"member twice inside an unknown member",
       R"([{"id":"x","timestamp":1,"entries":[],"k":{"a":1,"a":1}}])", false},
      {"entry member twice",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","source":"a","newPath":"b"}]}])",
       false},
      {"null entry member",
       R"([{"id":"x","timestamp":1,"entries":[{"source":null,"newPath":"b"}]}])", false},
      {"entry not an object", R"([{"id":"x","timestamp":1,"entries":["a"]}])", false},
      {"batch not an object", R"([["x"]])", false},
      {"timestamp written with an exponent", R"([{"id":"x","timestamp":1e3,"entries":[]}])", false},
      {"timestamp past 64 bits", R"([{"id":"x","timestamp":18446744073709551616,"entries":[]}])",
       false},
      {"timestamp as a text", R"([{"id":"x","timestamp":"1","entries":[]}])", false},
      {"trailing comma", R"([{"id":"x","timestamp":1,"entries":[]},])", false},
      {"comment", "[] // note", false},
      {"leading zero", R"([{"id":"x","timestamp":01,"entries":[]}])", false},
      {"number beyond a double", R"([{"id":"x","timestamp":1,"entries":[],"k":1e400}])", false},
      {"identity of a move",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","device":1,"inode":2}]}])",
       true},
      {"identity without its inode",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","device":1}]}])", false},
      {"size without a time",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","device":1,"inode":2,"size":3}]}])",
       false},
      {"link text without an identity",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","linkTarget":"a"}]}])",
       false},
      {"negative inode",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","device":1,"inode":-2}]}])",
       false},
      {"time as text",
       R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b","device":1,"inode":2,"size":3,"mtimeNs":"4"}]}])",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only readable or not is compared; the wording of the errors isn't pinned here.
    EXPECT_EQ(parse_history(c.text).has_value(), c.readable);
  }
  // A missing action is read as a move, unlike a null or unknown one, which the table above
  // expects to be refused.
  const auto old =
      parse_history(R"([{"id":"x","timestamp":1,"entries":[{"source":"a","newPath":"b"}]}])");
  ASSERT_OK(old);
  EXPECT_EQ(old->front().action, RenameAction::Move);  // files from before actions were stored
}

// History has writers that go straight to text, and these must give the same bytes as building a
// Json tree and writing that. The tree is the reference here, so a change to the members or to
// escaping has to be made on both sides.
TEST(History, FileTextIsTheTreeWritersTextByteForByte) {
  const std::string max_timestamp = "18446744073709551615";
  const History cases[] = {
      {},
      {{"batch-1", 1, RenameAction::Copy, {}}},
      {{"batch-2",
        std::stoull(max_timestamp),
        RenameAction::Move,
        {{"/m/Café/ß.mkv", "/m/日本/é.mkv"}, {"/m/a \"q\" \\ b", "/m/c\td\ne\x01\x1f\x7f"}}},
       {"batch-1", 1, RenameAction::Symlink, {{"/m/a", "/m/b"}}}},
      {{"batch-3",
        3,
        RenameAction::Copy,
        {{"/m/a", "/m/b", MadeIdentity{1, 2, 3, -4, {}}},
         {"/m/c", "/m/d", MadeIdentity{18446744073709551615u, 0, {}, {}, "../Café/\"c\""}}}}},
      // Bytes that are not UTF-8 are written as replacement characters, by both writers.
      {{"batch-\xff", 3, RenameAction::Move, {{"/m/\xed\xa0\x80", "/m/\xc3"}}}},
  };
  for (const auto& history : cases) {
    const std::string text = history_text(history);
    EXPECT_EQ(text, json::to_pretty(to_json(history)));
    EXPECT_EQ(compact_json(history), json::to_compact(to_json(history)));
    // Text with a replacement character can't be read back to the same history: the byte FF in
    // "batch-\xff" was written as U+FFFD, and the id read would hold that in its place. Such a
    // history is compared between the writers only.
    if (is_valid_utf8(text) && text.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_VALUE(parse_history(text), history);
    }
  }
}

TEST(History, ReadingIsAsStrictAsTheReaderOfRepliesAtTheNestingBound) {
  // skip passes over one whole value and finish checks that nothing follows it, so together they
  // tell whether the text is well formed without looking at what it means.
  const auto well_formed = [](std::string_view text) {
    web::JsonReader r(text);
    return r.skip() && r.finish();
  };
  // The list and the batch object add two levels around the brackets, so the whole text is from
  // four levels below the bound to two above it, or three with the object innermost. The loop thus
  // meets both answers, whatever the bound is set to.
  for (int depth = web::JsonReader::kDefaultMaxDepth - 6;
       depth <= web::JsonReader::kDefaultMaxDepth; ++depth) {
    for (const std::string_view innermost : {"", "1", "{\"k\":1}"}) {
      SCOPED_TRACE(fmt::format("{} levels around {}", depth, innermost));
      // The batch is complete and valid apart from its unknown member, so the nesting alone
      // decides whether it can be read.
      const std::string text = R"([{"id":"x","timestamp":1,"entries":[],"deep":)" +
                               std::string(depth, '[') + std::string(innermost) +
                               std::string(depth, ']') + "}]";
      // The answer is compared with the other reader's and not with a fixed one, so the two can't
      // drift apart at the bound.
      EXPECT_EQ(parse_history(text).has_value(), well_formed(text));
    }
  }
}

// The reader is a member so that a test's calls all go to the same one. Whatever it keeps from an
// earlier listing is then put to the test when the file changes between calls.
class HistoryFile : public test::SandboxedTest {
 protected:
  HistoryReader reader_;
};

TEST_F(HistoryFile, RecordingNothingRenamedLeavesNoFile) {
  const auto file = sandbox_ / "history.json";
  // None of these outcomes left a file at a new place, so there is nothing an undo could act on. A
  // batch without entries must not even create an empty history.
  const std::vector<RenameResult> nothing = {{"/a", RenameOutcome::unchanged()},
                                             {"/b", RenameOutcome::skipped_conflict("/c")},
                                             {"/d", RenameOutcome::failed("x")}};
  EXPECT_OK(record_batch(file, nothing, RenameAction::Move));
  EXPECT_OK(record_batch(file, {}, RenameAction::Move));
  EXPECT_FALSE(fs::exists(file));
}

// The batch holds the items in the order given, less the failed one, each with its source and the
// path it was renamed to.
TEST_F(HistoryFile, RecordingStampsABatchOfTheRenamedItemsOnly) {
  const auto file = sandbox_ / "history.json";
  // Taken in milliseconds, the unit of the id and the timestamp, so the comparisons below are
  // exact and need no allowance for rounding.
  const std::uint64_t before =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  ASSERT_OK(record_batch(file,
                         {{"/m/a", RenameOutcome::renamed("/m/x")},
                          {"/m/b", RenameOutcome::failed("no")},
                          {"/m/c", RenameOutcome::renamed("/m/y")}},
                         RenameAction::Copy));
  const History history = load_history_file(file);
  ASSERT_EQ(history.size(), 1u);
  const auto& b = history.front();
  EXPECT_EQ(b.action, RenameAction::Copy);
  EXPECT_EQ(b.entries, (std::vector<HistoryEntry>{{"/m/a", "/m/x"}, {"/m/c", "/m/y"}}));
  // rfind with position 0 only looks at the start of the id, so this is a test for the prefix.
  ASSERT_EQ(b.id.rfind("batch-", 0), 0u);
  const std::uint64_t id_ms = std::stoull(b.id.substr(6));
  EXPECT_GE(id_ms, before);
  // The timestamp may be equal to the number in the id but must not be earlier.
  EXPECT_GE(b.timestamp, id_ms);
  // The difference is unsigned. Should the timestamp be earlier than the start, it would wrap to a
  // huge number and fail this bound as well.
  EXPECT_LT(b.timestamp - before, 60000u);
}

// Reading doesn't touch the unreadable file; only the next save moves it aside, so a user's typo
// doesn't cost them the old log.
TEST_F(HistoryFile, AnUnreadableFileReadsEmptyAndIsKeptAsideBeforeTheNextSave) {
  const auto file = sandbox_.write("history.json", "[{\"id\": hand-edited typo");
  EXPECT_TRUE(load_history_file(file).empty());
  // The listing answers an empty JSON list both for a file it can't read and for one that doesn't
  // exist.
  EXPECT_EQ(listed_history(file), "[]");
  EXPECT_EQ(listed_history(sandbox_ / "missing.json"), "[]");
  ASSERT_OK(record_batch(file, {{"/a", RenameOutcome::renamed("/b")}}, RenameAction::Move));
  EXPECT_EQ(load_history_file(file).size(), 1u);
  // The kept file's name has an ending that isn't pinned, so it is searched for by its prefix.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(sandbox_.root())) {
    if (e.path().filename().string().rfind("history.json.unreadable-", 0) == 0)
      kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  // The old bytes must be there unchanged, as they are all that is left to repair the log from.
  EXPECT_EQ(Sandbox::read(kept[0]), "[{\"id\": hand-edited typo");

  // A readable file is simply replaced.
  ASSERT_OK(save_history_file(file, {}));
  EXPECT_EQ(Sandbox::read(file), "[]");
  // Keeping the readable file aside as well would leave a fourth entry here.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.root()), fs::directory_iterator()),
            3);  // the file, the kept one, the folder's lock
}

// Two batches share the id "batch-2" and only their action tells them apart. Saving doesn't
// renumber or merge them, so the test can see which one is taken.
TEST_F(HistoryFile, TakingABatchRemovesTheNewestWithThatIdAndSavesFirst) {
  const auto file = sandbox_ / "history.json";
  ASSERT_OK(save_history_file(
      file, {batch("batch-2", RenameAction::Copy), batch("batch-1"), batch("batch-2")}));
  EXPECT_ERR_TEXT(take_batch(file, "batch-3"),
                  "That rename batch isn't in the history log anymore.");
  // Ids are compared exactly, with case. The two refused calls also leave the file as it was,
  // which the checks after them rely on.
  EXPECT_ERR_TEXT(take_batch(file, "BATCH-1"),
                  "That rename batch isn't in the history log anymore.");
  const auto taken = take_batch(file, "batch-2");
  ASSERT_OK(taken);
  EXPECT_EQ(taken->action, RenameAction::Copy);  // the newer of the two
  // The older batch with the same id stays, and the others keep their order.
  EXPECT_EQ(load_history_file(file), (History{batch("batch-1"), batch("batch-2")}));
  ASSERT_OK(take_batch(file, "batch-1"));
  ASSERT_OK(take_batch(file, "batch-2"));
  // Taking the last batch leaves an empty list in the file; the file itself isn't removed.
  EXPECT_EQ(Sandbox::read(file), "[]");
}

TEST_F(HistoryFile, AnUndoWaitsForTheFolderLockBeforeReadingTheHistory) {
  // Another window holds the lock and saves a batch of its own meanwhile: the undo must read
  // the history only after that, or its save would drop the other window's batch.
  for (auto action : {RenameAction::Move, RenameAction::Copy}) {
    SCOPED_TRACE(action_name(action));
    // A folder of its own for each action, so that no lock or history is left over from the round
    // before.
    Sandbox box;
    const auto file = box / "history.json";
    ASSERT_OK(save_history_file(file, {batch("batch-1", action)}));
    auto held = lock_folder(box.root());
    ASSERT_OK(held);
    // The result is dropped because the undo is expected to change nothing; what matters is the
    // history it leaves behind.
    std::thread undo([&] { (void)undo_batch(file, "batch-1"); });
    // Gives the thread time to reach the lock. An undo that read the history first would by now
    // have read the one without "batch-2".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Written directly while the lock is held by this test, which stands in for the other window.
    ASSERT_OK(write_file_atomically(
        file, history_text({batch("batch-2"), batch("batch-1", action)}), 0666));
    { auto released = std::move(*held); }
    // Moving the lock into the block above releases it at the closing brace. The undo can't finish
    // before that, and it has to be finished before the file is read.
    undo.join();
    // The batch's entry had nothing to revert, so the batch stays, after the other window's.
    EXPECT_EQ(load_history_file(file), (History{batch("batch-2"), batch("batch-1", action)}));
  }
}

// Each record reads the history, adds a batch and saves, so two running at once would overwrite
// each other's batch unless the whole sequence is done under the lock.
TEST_F(HistoryFile, ConcurrentRecordsLoseNoBatch) {
  const auto file = sandbox_ / "history.json";
  auto record = [&](int who) {
    for (int i = 0; i < 20; ++i) {
      // The path names the thread and the round, which makes every batch's entry unique and a
      // mix-up visible in the comparison at the end.
      const fs::path made = fmt::format("/m/{}-{}", who, i);
      (void)record_batch(file, {{"/m/a", RenameOutcome::renamed(made)}}, RenameAction::Move);
    }
  };
  std::thread first(record, 1), second(record, 2);
  first.join();
  second.join();
  const History history = load_history_file(file);
  // Two times 20 is 40, under the 50 that a history keeps, so a smaller number can only mean a
  // lost batch.
  EXPECT_EQ(history.size(), 40u);
  // Many land in one millisecond; undo tells each apart by its id all the same.
  std::set<std::string> ids;
  for (const auto& b : history) ids.insert(b.id);
  EXPECT_EQ(ids.size(), history.size());
  // The loop goes over the list read before, while take_batch shortens the file with each step.
  for (const auto& b : history) {
    const auto taken = take_batch(file, b.id);
    ASSERT_OK(taken);
    EXPECT_EQ(taken->entries, b.entries);
  }
}

// The pushes go to the history directly and not through push_batch, so the ids and the order are
// exactly as built here.
TEST_F(HistoryFile, AHistoryOfSeveralPiecesIsWrittenAndReadWhole) {
  const auto file = sandbox_ / "history.json";
  History history;
  // The folder part is 138 bytes long and occurs twice in each entry. Over 12000 entries that
  // alone is 3312000 bytes, well past the 2097152 asked for below.
  const std::string folder = "/media/" + std::string(120, 'x') + "/Season 01/";
  for (int b = 0; b < 3; ++b) {
    HistoryBatch batch{
        fmt::format("batch-{}", b), static_cast<std::uint64_t>(b), RenameAction::Copy, {}};
    for (int e = 0; e < 4000; ++e) {
      batch.entries.push_back({fmt::format("{}show.s01e{}.mkv", folder, e),
                               fmt::format("{}Show - S01E{:04} - Café.mkv", folder, e)});
    }
    history.push_back(std::move(batch));
  }
  ASSERT_OK(save_history_file(file, history));
  const std::string text = Sandbox::read(file);
  // Guards the premise: should the entries ever get shorter, the test fails here and doesn't go on
  // to pass with a small file.
  EXPECT_GT(text.size(), 2u << 20);
  EXPECT_EQ(text, history_text(history));
  EXPECT_EQ(load_history_file(file), history);
  // The listing is compared with the compact form of the tree, as the file is with the pretty
  // text.
  EXPECT_EQ(listed_history(file), json::to_compact(to_json(history)));
}

// The batches without their entries, then each batch's entries, as the dialog reads them.
History read_in_pieces(HistoryReader& reader, const fs::path& file) {
  // The history is put together from one listing and one call for each batch's entries. The result
  // can then be compared with what reading the file in one go gives.
  History history;
  const auto heads = reader.heads(file);
  for (std::size_t i = 0; i < heads.size(); ++i) {
    // The place says where to look and the id says which batch is meant, so a file changed since
    // the listing can be noticed.
    auto entries = reader.entries(file, i, heads[i].id);
    // The error is only evaluated when the expectation fails, as GoogleTest streams the message
    // just then; on success there is no error to ask for. An ASSERT wouldn't compile here, since
    // it needs a function that returns void.
    EXPECT_TRUE(entries.has_value()) << heads[i].id << ": " << entries.error();
    if (!entries) return {};
    EXPECT_EQ(entries->size(), heads[i].entry_count);
    // The entries are moved out last, after their number has been compared with the count in the
    // listing.
    history.push_back({heads[i].id, heads[i].timestamp, heads[i].action, std::move(*entries)});
  }
  return history;
}

TEST_F(HistoryFile, ThePiecesOfAHistoryAreTheWhole) {
  const auto file = sandbox_ / "history.json";
  const History history = {
      {"batch-3",
       3,
       RenameAction::Copy,
       {{"/m/a", "/m/b", MadeIdentity{1, 2, 3, -4, {}}},
        {"/m/Café/\"q\"", "/m/d", MadeIdentity{5, 6, {}, {}, "../Café/c"}}}},
      {"batch-2", 2, RenameAction::Symlink, {}},
      {"batch-1", 1, RenameAction::Move, {{"/m/x", "/m/日本/y"}}},
  };
  ASSERT_OK(save_history_file(file, history));
  // The heads carry the number of entries without the entries, and a batch that has none is listed
  // too, with 0.
  EXPECT_EQ(reader_.heads(file),
            (std::vector<HistoryBatchHead>{{"batch-3", 3, RenameAction::Copy, 2},
                                           {"batch-2", 2, RenameAction::Symlink, 0},
                                           {"batch-1", 1, RenameAction::Move, 1}}));
  EXPECT_EQ(read_in_pieces(reader_, file), history);
  EXPECT_EQ(json::to_compact(to_json(reader_.heads(file))),
            R"([{"id":"batch-3","timestamp":3,"action":"copy","entryCount":2},)"
            R"({"id":"batch-2","timestamp":2,"action":"symlink","entryCount":0},)"
            R"({"id":"batch-1","timestamp":1,"action":"move","entryCount":1}])");
  // Entries written on their own must have the same bytes as the "entries" member inside the whole
  // batch.
  for (const auto& batch : history) {
    EXPECT_EQ(compact_json(batch.entries), json::to_compact(to_json(batch)["entries"]));
  }

  // A file written by hand: other spacing, members in another order, members nobody declared,
  // escapes, a batch without its action.
  const std::string hand =
      "\xEF\xBB\xBF [ {\"entries\" :[ {\"k\":[1,{\"e\":[]}], \"newPath\":\"/n\\u00e9\",\n"
      "\"source\":\"/s\"},{\"source\":\"/t\",\"newPath\":\"/u\"} ] ,\"id\":\"b\\\"2\","
      "\"timestamp\":2,\"entries-like\":[[]]},\n{\"id\":\"b1\",\"action\":\"copy\","
      "\"timestamp\":1,\"entries\":[{\"newPath\":\"/w\",\"source\":\"/v\"}]}]\n";
  // In the first batch the entries come before the id and the timestamp, so the reader can't count
  // on knowing the id by the time it meets them. "entries-like" and the nested empty list "e" are
  // there to be mistaken for the real entries, and the id has an escaped quote that must be undone
  // before ids are compared.
  sandbox_.write("history.json", hand);
  // The whole-file reader is the reference. It is dereferenced without a check, so the text above
  // has to stay readable.
  EXPECT_EQ(read_in_pieces(reader_, file), *parse_history(hand));
}

// A place in the list is only good for the file it was read from. Each part changes the file after
// a listing and checks that asking by the old place and id gives that batch's entries or the
// error, never the entries of whatever is there now.
TEST_F(HistoryFile, APieceOfAFileChangedSinceItWasListedIsNeverAnotherBatchs) {
  const auto file = sandbox_ / "history.json";
  // The letter goes into both paths, so the entries alone show which batch they belong to.
  const auto one = [](std::string id, std::string path) {
    return HistoryBatch{std::move(id), 1, RenameAction::Move, {{"/from/" + path, "/to/" + path}}};
  };
  ASSERT_OK(save_history_file(file, {one("batch-2", "b"), one("batch-1", "a")}));
  const auto listed = reader_.heads(file);
  ASSERT_EQ(listed.size(), 2u);

  // A batch recorded since: every place now holds another batch than it did.
  ASSERT_OK(
      save_history_file(file, {one("batch-3", "c"), one("batch-2", "b"), one("batch-1", "a")}));
  // Place 0 was "batch-2" and now holds "batch-3"; place 1 was "batch-1" and now holds "batch-2".
  // Going by the place alone would answer the wrong batch both times.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].id);
    EXPECT_ERR_TEXT(reader_.entries(file, i, listed[i].id), std::string(kBatchNotInHistory));
  }
  // A fresh listing puts the reader right again; the refusals haven't left it stuck.
  EXPECT_EQ(read_in_pieces(reader_, file).size(), 3u);

  // An older batch undone: the batches before it are still where they were.
  ASSERT_OK(save_history_file(file, {one("batch-3", "c"), one("batch-2", "b")}));
  // Only the entries of the helper's batch are compared, so its id can be left empty.
  EXPECT_VALUE(reader_.entries(file, 1, "batch-2"), one("", "b").entries);
  // The list now has two batches, so place 2 is past its end, which is the same error as a batch
  // that isn't there.
  EXPECT_ERR_TEXT(reader_.entries(file, 2, "batch-1"), std::string(kBatchNotInHistory));

  // Rewritten in place, with the same size and inode, the two batches trading places: the
  // place that held "batch-3" now holds the other batch's entries.
  ASSERT_EQ(reader_.heads(file).size(), 2u);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  {
    // Ids and letters have equal lengths, so swapping the batches keeps the size of the text the
    // same.
    const std::string swapped = history_text({one("batch-2", "b"), one("batch-3", "c")});
    // Opening for both reading and writing keeps the file and its contents, and the new text is
    // written over the old. The atomic save would put a new file with another inode in its place.
    std::ofstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
  }
  // Within the same tick of the clock as the listing, as a quick edit may be, yet not the
  // same time.
  const timespec times[2] = {before.st_atim,
                             {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1'000'000'000}};
  // Done after the block has closed the stream, because a later flush would set the time again.
  // Adding one nanosecond gives a different time, and the remainder keeps it in the valid range:
  // 999999999 becomes 0, not an invalid 1000000000.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // These two guard the premise that size and inode are unchanged, so that neither can be what
  // gives the rewrite away.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  // Place 0 now holds "batch-2": asking for the old id is refused, and asking for the new one
  // gives the new entries without another listing in between.
  EXPECT_ERR_TEXT(reader_.entries(file, 0, "batch-3"), std::string(kBatchNotInHistory));
  EXPECT_VALUE(reader_.entries(file, 0, "batch-2"), one("", "b").entries);

  // Gone, or not a history any more.
  fs::remove(file);
  EXPECT_TRUE(reader_.heads(file).empty());
  EXPECT_ERR_TEXT(reader_.entries(file, 0, "batch-3"), std::string(kBatchNotInHistory));
  sandbox_.write("history.json", "[{\"id\": hand-edited typo");
  EXPECT_TRUE(reader_.heads(file).empty());
  EXPECT_ERR_TEXT(reader_.entries(file, 0, "batch-3"), std::string(kBatchNotInHistory));
}

// The same race as with two threads, but now the lock has to hold between processes, where a mutex
// in memory would be no help.
TEST_F(HistoryFile, TwoProcessesRecordingAtOnceLoseNoBatch) {
  const auto file = sandbox_ / "history.json";
  const int failed = test::run_children_at_once(2, [&](int who) {
    for (int i = 0; i < 20; ++i) {
      const fs::path made = fmt::format("/m/{}-{}", who, i);
      // A failed record ends the child with false, and the parent sees it in the count of failed
      // children.
      if (!record_batch(file, {{"/m/a", RenameOutcome::renamed(made)}}, RenameAction::Move))
        return false;
    }
    return true;
  });
  EXPECT_EQ(failed, 0);
  std::set<std::string> made;
  // Each batch has one entry with a path of its own, so 40 different paths mean that no batch was
  // lost or stored twice in place of another.
  for (const auto& b : load_history_file(file)) made.insert(b.entries.at(0).new_path);
  EXPECT_EQ(made.size(), 40u);
}

class Revert : public test::SandboxedTest {
 protected:
  std::string read(const std::string& rel) { return Sandbox::read(sandbox_ / rel); }
  // symlink_status doesn't follow links, so a link whose target is missing still counts as there.
  bool there(const std::string& rel) {
    return fs::symlink_status(sandbox_ / rel).type() != fs::file_type::not_found;
  }
  // The entry has no identity, like those in files that don't record one, so revert_one has only
  // the paths and the kind of what it finds to go by.
  HistoryEntry entry(const std::string& source, const std::string& new_path) {
    return {sandbox_ / source, sandbox_ / new_path};
  }
};

// The folder the rename had put the file in is left standing, even though it is empty afterwards.
TEST_F(Revert, AMoveGoesBackAndItsSubfolderStays) {
  sandbox_.write("show/Season 01/b.mkv", "A");
  const auto e = entry("show/a.mkv", "show/Season 01/b.mkv");
  EXPECT_EQ(revert_one(e, RenameAction::Move), RevertOutcome::reverted(e.source));
  EXPECT_EQ(read("show/a.mkv"), "A");
  EXPECT_TRUE(fs::is_directory(sandbox_ / "show/Season 01"));
  EXPECT_FALSE(there("show/Season 01/b.mkv"));
}

TEST_F(Revert, AMoveRecreatesTheOriginalFolder) {
  sandbox_.write("sorted/b.mkv", "A");
  // Neither "gone" nor "deeper" exists, so both levels have to be created before the file can go
  // back.
  const auto e = entry("gone/deeper/a.mkv", "sorted/b.mkv");
  EXPECT_EQ(revert_one(e, RenameAction::Move), RevertOutcome::reverted(e.source));
  EXPECT_EQ(read("gone/deeper/a.mkv"), "A");

  sandbox_.write("sorted/c.mkv", "C");
  // A regular file has taken the folder's name. The revert fails before it moves anything, so the
  // renamed file keeps its place and contents.
  sandbox_.write("blocked", "a file where the folder was");
  EXPECT_EQ(
      revert_one(entry("blocked/a.mkv", "sorted/c.mkv"), RenameAction::Move),
      RevertOutcome::failed("couldn't recreate the original folder: File exists (os error 17)"));
  EXPECT_EQ(read("sorted/c.mkv"), "C");
}

TEST_F(Revert, AMoveMeetingAnotherFileOrNoFileLeavesEverythingAlone) {
  sandbox_.write("b.mkv", "A");
  sandbox_.write("a.mkv", "someone else's");
  // The answer names the path in the way, and neither file is touched.
  EXPECT_EQ(revert_one(entry("a.mkv", "b.mkv"), RenameAction::Move),
            RevertOutcome::skipped_conflict(sandbox_ / "a.mkv"));
  EXPECT_EQ(read("a.mkv"), "someone else's");
  EXPECT_EQ(read("b.mkv"), "A");

  EXPECT_EQ(revert_one(entry("x.mkv", "moved-back-by-hand.mkv"), RenameAction::Move),
            RevertOutcome::failed("the renamed file is no longer at its recorded location"));
  // A link that leads nowhere is treated like a missing file: there is no renamed file behind it
  // to move back.
  fs::create_symlink(sandbox_ / "nowhere", sandbox_ / "dangling.mkv");
  EXPECT_EQ(revert_one(entry("y.mkv", "dangling.mkv"), RenameAction::Move),
            RevertOutcome::failed("the renamed file is no longer at its recorded location"));
}

TEST_F(Revert, AMoveThroughLinksNeverReplacesARealFileWithALink) {
  // The source is now a link to the moved file: the file takes the link's place.
  sandbox_.write("b.mkv", "A");
  fs::create_symlink(sandbox_ / "b.mkv", sandbox_ / "a.mkv");
  EXPECT_EQ(revert_one(entry("a.mkv", "b.mkv"), RenameAction::Move),
            RevertOutcome::reverted(sandbox_ / "a.mkv"));
  EXPECT_FALSE(fs::is_symlink(sandbox_ / "a.mkv"));
  EXPECT_EQ(read("a.mkv"), "A");

  // The recorded place holds a link to a real file at the source: both stay.
  sandbox_.write("c.mkv", "C");
  // Here the two names lead to the same file. Moving the link over the source would replace the
  // only real file with a link that points to itself, and the contents would be lost.
  fs::create_symlink(sandbox_ / "c.mkv", sandbox_ / "d.mkv");
  EXPECT_EQ(revert_one(entry("c.mkv", "d.mkv"), RenameAction::Move),
            RevertOutcome::skipped_conflict(sandbox_ / "c.mkv"));
  EXPECT_EQ(read("c.mkv"), "C");
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "d.mkv"));
}

// All the entries are without an identity, so the decision rests on the kind of thing found at
// each path. A copy is deleted only while the original is a real file; a link may go even when its
// target is missing, since it holds no contents of its own.
TEST_F(Revert, CopiesAndLinksAreDeletedOnlyWhileTheyAreWhatTheBatchMade) {
  struct Case {
    std::string_view name;
    RenameAction action;
    std::function<void(Sandbox&)> setup;  // source at a.mkv, the made entry at b.mkv
    std::string error;                    // empty: reverted
    bool b_stays;
  };
  const Case cases[] = {
      {"copy", RenameAction::Copy,
       [](Sandbox& s) {
         s.write("a.mkv", "A");
         s.write("b.mkv", "A");
       },
       "", false},
      {"link", RenameAction::Symlink,
       [](Sandbox& s) {
         s.write("a.mkv", "A");
         fs::create_symlink(s / "a.mkv", s / "b.mkv");
       },
       "", false},
      {"dangling link", RenameAction::Symlink,
       [](Sandbox& s) { fs::create_symlink(s / "a.mkv", s / "b.mkv"); }, "", false},
      {"copy gone", RenameAction::Copy, [](Sandbox& s) { s.write("a.mkv", "A"); },
       "the copy/symlink is no longer at its recorded location", false},
      {"link gone", RenameAction::Symlink, [](Sandbox& s) { s.write("a.mkv", "A"); },
       "the copy/symlink is no longer at its recorded location", false},
      {"a file where the link was", RenameAction::Symlink,
       [](Sandbox& s) {
         s.write("a.mkv", "A");
         s.write("b.mkv", "new work");
       },
       "something other than the symlink is at its recorded location now, so it was left alone",
       true},
      {"a folder where the copy was", RenameAction::Copy,
       [](Sandbox& s) {
         s.write("a.mkv", "A");
         // Writing a file beneath b.mkv makes b.mkv itself a folder.
         s.write("b.mkv/inside", "x");
       },
       "something other than the copy is at its recorded location now, so it was left alone", true},
      {"a link where the copy was", RenameAction::Copy,
       [](Sandbox& s) {
         s.write("a.mkv", "A");
         fs::create_symlink(s / "a.mkv", s / "b.mkv");
       },
       "something other than the copy is at its recorded location now, so it was left alone", true},
      {"original gone", RenameAction::Copy, [](Sandbox& s) { s.write("b.mkv", "only copy"); },
       "the original file is no longer at its recorded location, so the copy was kept", true},
      {"original now a link to the copy", RenameAction::Copy,
       [](Sandbox& s) {
         s.write("b.mkv", "only copy");
         // Following this link would find a file at the source's path, but it is the copy itself,
         // and deleting that would leave nothing.
         fs::create_symlink(s / "b.mkv", s / "a.mkv");
       },
       "the original file is no longer at its recorded location, so the copy was kept", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file left by one setup can't decide the next.
    Sandbox box;
    c.setup(box);
    const HistoryEntry e{box / "a.mkv", box / "b.mkv"};
    const auto outcome = revert_one(e, c.action);
    if (c.error.empty()) {
      EXPECT_EQ(outcome, RevertOutcome::reverted(e.source));
    } else {
      EXPECT_EQ(outcome, RevertOutcome::failed(c.error));
    }
    // Asked without following links, so a link that leads nowhere is counted as staying.
    EXPECT_EQ(fs::symlink_status(e.new_path).type() != fs::file_type::not_found, c.b_stays);
    // Wherever the original is a real file it must come through with its contents, whether the
    // copy or link was deleted or kept.
    if (fs::exists(e.source) && !fs::is_symlink(e.source)) {
      EXPECT_EQ(Sandbox::read(e.source), "A");
    }
  }
}

// Here the entries have the identity that rename_one returned, so something of the right kind at
// the path isn't enough: it must be the very thing the batch left. For a copy, its size and time
// count too.
TEST_F(Revert, AnEntryActsOnlyWhileItsPathStillHoldsWhatTheBatchLeft) {
  // The new file is written while the old one still exists, so the two can't have the same inode
  // number, and the rename then puts it in the old one's place.
  const auto replace_by_file = [](const fs::path& p) {
    std::ofstream(p.parent_path() / "other") << "someone else's";
    fs::rename(p.parent_path() / "other", p);
  };
  // What was there stays elsewhere, so its inode number can't be given to what replaces it.
  const auto replace_by_link = [](const fs::path& p) {
    fs::rename(p, p.parent_path() / "kept");
    fs::create_symlink(p.parent_path() / "a.mkv", p);
  };
  struct Case {
    std::string_view name;
    RenameAction action;
    std::function<void(const fs::path&)> change;  // done to b.mkv after the rename
    std::string error;                            // empty: reverted
  };
  const std::string other_than_moved =
      "something other than the renamed file is at its recorded location now, so it was left alone";
  const std::string other_than_copy =
      "something other than the copy is at its recorded location now, so it was left alone";
  const std::string other_than_link =
      "something other than the symlink is at its recorded location now, so it was left alone";
  // An edit in place is treated differently by action. A moved file goes back with its edits, so
  // nothing is lost, but undoing a copy deletes it, and the edits with it, so a changed copy is
  // kept.
  const Case cases[] = {
      {"moved file untouched", RenameAction::Move, [](const fs::path&) {}, ""},
      {"moved file edited in place", RenameAction::Move,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << " and more"; }, ""},
      {"moved file replaced", RenameAction::Move, replace_by_file, other_than_moved},
      {"moved file replaced by a link to the source's name", RenameAction::Move, replace_by_link,
       other_than_moved},
      {"copy untouched", RenameAction::Copy, [](const fs::path&) {}, ""},
      {"copy edited in place", RenameAction::Copy,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << " and more"; },
       "the copy was changed since the rename, so it was kept"},
      {"copy touched", RenameAction::Copy,
       [](const fs::path& p) {
         // The contents and size stay the same and only the time goes back by 5 seconds, which is
         // enough to count as changed.
         fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(5));
       },
       "the copy was changed since the rename, so it was kept"},
      {"copy replaced", RenameAction::Copy, replace_by_file, other_than_copy},
      {"copy replaced by a link", RenameAction::Copy, replace_by_link, other_than_copy},
      {"link untouched", RenameAction::Symlink, [](const fs::path&) {}, ""},
      // The new link may well get the old one's inode number: its text tells them apart.
      {"link made again to elsewhere", RenameAction::Symlink,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(p.parent_path() / "elsewhere.mkv", p);
       },
       other_than_link},
      {"link replaced by a file", RenameAction::Symlink, replace_by_file, other_than_link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("a.mkv", "A");
    // The new name is given relative to the source's folder, so the result is b.mkv beside a.mkv.
    const auto made = rename_one(box / "a.mkv", "b.mkv", c.action, ConflictPolicy::Skip);
    ASSERT_EQ(made.status, RenameOutcome::Status::Renamed);
    // Without an identity the entry below would fall back to the looser rules, and the cases with
    // replaced files would test something else.
    ASSERT_TRUE(made.made.has_value());
    c.change(box / "b.mkv");
    const std::string before = Sandbox::read(box / "b.mkv");
    const HistoryEntry e{box / "a.mkv", box / "b.mkv", made.made};
    const auto outcome = revert_one(e, c.action);
    if (c.error.empty()) {
      EXPECT_EQ(outcome, RevertOutcome::reverted(e.source));
      EXPECT_FALSE(fs::exists(fs::symlink_status(e.new_path)));
      // The source must be a real file after a revert: moved back for a move, never touched for a
      // copy or a link.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.source)));
    } else {
      EXPECT_EQ(outcome, RevertOutcome::failed(c.error));
      EXPECT_TRUE(fs::exists(fs::symlink_status(e.new_path)));
      EXPECT_EQ(Sandbox::read(e.new_path), before);
      // A refused move must not have put anything at the source, while for a copy or a link the
      // original was there all along.
      EXPECT_EQ(fs::exists(fs::symlink_status(e.source)), c.action != RenameAction::Move);
    }
  }
}

TEST_F(Revert, ACopyThatReplacedALinkIsRemovedAndNothingWasWrittenWhereTheLinkLed) {
  sandbox_.write("a.mkv", "A");
  // The link's target doesn't exist. Copying through the link would create elsewhere.mkv, so its
  // absence below shows that the link itself was replaced.
  fs::create_symlink(sandbox_ / "elsewhere.mkv", sandbox_ / "b.mkv");
  const auto made =
      rename_one(sandbox_ / "a.mkv", "b.mkv", RenameAction::Copy, ConflictPolicy::Override);
  ASSERT_EQ(made.status, RenameOutcome::Status::Renamed);
  EXPECT_FALSE(fs::is_symlink(sandbox_ / "b.mkv"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox_ / "elsewhere.mkv")));
  const HistoryEntry e{sandbox_ / "a.mkv", sandbox_ / "b.mkv", made.made};
  // The identity recorded is that of the new file, not of the link it replaced, so the copy is
  // recognised and removed.
  EXPECT_EQ(revert_one(e, RenameAction::Copy), RevertOutcome::reverted(e.source));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox_ / "b.mkv")));
  EXPECT_EQ(Sandbox::read(sandbox_ / "a.mkv"), "A");
}

// There is one result for each entry, in the entries' order, so the caller can match them by
// position. The missing x2 in the middle doesn't keep x3 from going back.
TEST_F(Revert, ABatchRevertsEveryEntryInOrderAndFailuresDontStopIt) {
  sandbox_.write("x1", "1");
  sandbox_.write("x3", "3");
  const HistoryBatch b{
      "batch-1", 1, RenameAction::Move, {entry("a1", "x1"), entry("a2", "x2"), entry("a3", "x3")}};
  const auto results = revert_batch(b);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (RevertResult{sandbox_ / "x1", RevertOutcome::reverted(sandbox_ / "a1")}));
  EXPECT_EQ(results[1].outcome.status, RevertOutcome::Status::Failed);
  EXPECT_EQ(results[2], (RevertResult{sandbox_ / "x3", RevertOutcome::reverted(sandbox_ / "a3")}));
  // In the JSON, "source" is the path the revert started from, here x1, while the file's original
  // path is "restoredPath".
  EXPECT_EQ(json::to_compact(to_json(results[0])),
            R"({"source":")" + (sandbox_ / "x1").string() +
                R"(","outcome":{"status":"reverted","restoredPath":")" +
                (sandbox_ / "a1").string() + "\"}}");
  EXPECT_EQ(json::to_compact(to_json(RevertOutcome::skipped_conflict("/p"))),
            R"({"status":"skippedConflict","existingPath":"/p"})");
  EXPECT_EQ(json::to_compact(to_json(RevertOutcome::failed("e"))),
            R"({"status":"failed","error":"e"})");
}

// A folder without write permission doesn't stop root, so the calls are made as an ordinary user.
// That user has to own the folder first, as only the owner or root may change its mode.
TEST_F(Revert, SystemFailuresAndNulBytesAreTheEntrysError) {
  sandbox_.write("ro/b.mkv", "A");
  sandbox_.write("ro/c.mkv", "C");
  fs::create_symlink(sandbox_ / "ro/c.mkv", sandbox_ / "ro/link.mkv");
  test::hand_over(sandbox_.root());
  const fs::path ro = sandbox_ / "ro";
  const std::string answer = test::run_unprivileged([&] {
    ::chmod(ro.c_str(), 0555);
    // Moving a file out of a folder and deleting a link in it both need write permission on the
    // folder, so mode 0555 stops the two actions alike.
    return revert_one({ro / "a.mkv", ro / "b.mkv"}, RenameAction::Move).error + "\n" +
           revert_one({ro / "c.mkv", ro / "link.mkv"}, RenameAction::Symlink).error;
  });
  EXPECT_EQ(answer, "Permission denied (os error 13)\nPermission denied (os error 13)");
  // After the refusals both entries must still be where they were.
  EXPECT_EQ(read("ro/b.mkv"), "A");
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "ro/link.mkv"));

  // The length of 4 keeps the NUL and the "y" after it in the path. A system call would stop at
  // the NUL and act on "/x", so the entry has to be refused with the error text for such paths.
  EXPECT_EQ(revert_one({sandbox_ / "a", fs::path(std::string("/x\0y", 4))}, RenameAction::Copy),
            RevertOutcome::failed(std::string(kNulInPathText)));
}

}  // namespace
}  // namespace ot::core
