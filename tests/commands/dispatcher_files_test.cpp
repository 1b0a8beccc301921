// SPDX-License-Identifier: GPL-3.0-or-later
// The file-operation commands through the dispatcher: their arguments decoded by key, the
// handler's own answer serialized, and the asynchronous ones run off the calling thread.
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/files.h"
#include "commands/probe.h"
#include "commands/runtime.h"
#include "commands/sfv.h"
#include "fakes.h"
#include "support/recording_log.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::err;
using test::ok;
using test::Outcome;

// Drives the file commands end to end: a test sends a name and JSON arguments through
// test::dispatch, waits on the reply and compares its text with a fixed string or with the handler
// called directly, then checks the disk where files change. The fixture supplies a sandbox with a
// media folder, a fake handle whose config directory lies in the same sandbox, and a runtime.
// Later tests swap the handle for Hosts whose dialogs block or throw, to check that an open dialog
// leaves other commands running and that an exception still becomes an answer and a log record.
// The last test looks at SystemHost alone, without dispatching.
class DispatcherFilesTest : public test::SandboxedTest {
 protected:
  void SetUp() override {
    (void)sandbox_.write("media/Show.S01E01.mkv", "first episode bytes");
    (void)sandbox_.write("media/Show.S01E02.mkv", "second episode bytes");
    (void)sandbox_.write("media/.hidden", "x");
  }

  // Blocks until the reply arrives, so calls made through it run strictly one after another. The
  // checks are EXPECT because gtest's ASSERT macros can't be used in a function that returns a
  // value; after a missing answer the test goes on with a default Outcome instead of reading an
  // empty optional.
  Outcome answer(std::string name, const Json& args = Json::object()) {
    auto d = test::dispatch(app_, runtime_, std::move(name), args);
    EXPECT_TRUE(d.handled);
    auto o = d.reply->wait();
    EXPECT_TRUE(o.has_value()) << "no answer";
    return o.value_or(Outcome{});
  }
  std::string media(std::string_view name) const { return (sandbox_ / "media" / name).string(); }

  // Must stay declared before runtime_: members are destroyed in reverse order, so the runtime
  // goes first while the handle its jobs use still exists.
  test::FakeAppHandle app_{sandbox_ / "config"};
  TaskRuntime runtime_;
};

TEST_F(DispatcherFilesTest, RenameThenHistoryThenUndo) {
  // The inner braces make one object of two key-value pairs, and Json::array keeps it as a list
  // with a single element.
  const Json rename_args = {
      {"items",
       Json::array({{{"source", media("Show.S01E01.mkv")}, {"newName", "Show - 1x01.mkv"}}})},
      {"action", "move"},
      {"conflict", "skip"}};
  const Outcome renamed = answer("execute_rename", rename_args);
  // Fatal on purpose: an error's text is plain prose, and parsing it as JSON below would throw and
  // hide the message.
  ASSERT_TRUE(renamed.ok) << renamed.text;
  const Json results = Json::parse(renamed.text);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["source"], media("Show.S01E01.mkv"));
  EXPECT_EQ(results[0]["outcome"]["status"], "renamed");
  EXPECT_TRUE(fs::exists(media("Show - 1x01.mkv")));

  const Outcome history = answer("list_rename_history");
  ASSERT_TRUE(history.ok) << history.text;
  const Json batches = Json::parse(history.text);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["action"], "move");

  // The id is passed back exactly as the history gave it, so the test doesn't depend on how ids
  // are formed.
  const Outcome undone = answer("undo_rename_batch", {{"batchId", batches[0]["id"]}});
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(Json::parse(undone.text)[0]["outcome"]["status"], "reverted");
  EXPECT_TRUE(fs::exists(media("Show.S01E01.mkv")));
  // Undoing took the batch out of the history, so the same id is now refused with an error and the
  // list is empty again.
  EXPECT_EQ(answer("undo_rename_batch", {{"batchId", batches[0]["id"]}}),
            err("That rename batch isn't in the history log anymore."));
  EXPECT_EQ(answer("list_rename_history"), ok("[]"));
}

TEST_F(DispatcherFilesTest, TheHistoryInPiecesIsTheWholeList) {
  // Each pass is an invocation of its own and so leaves its own batch, which gives the history two
  // places, 0 and 1. The action is copy, with an x put before the name: Show.S01E01.mkv becomes
  // xShow.S01E01.mkv and the source stays.
  for (const auto* name : {"Show.S01E01.mkv", "Show.S01E02.mkv"}) {
    const Json args = {
        {"items", Json::array({{{"source", media(name)}, {"newName", std::string("x") + name}}})},
        {"action", "copy"},
        {"conflict", "skip"}};
    ASSERT_TRUE(answer("execute_rename", args).ok);
  }
  const Outcome whole = answer("list_rename_history");
  ASSERT_TRUE(whole.ok) << whole.text;
  const Json batches = Json::parse(whole.text);
  ASSERT_EQ(batches.size(), 2u);

  // The heads carry an entryCount where the whole list carries entries. The loop fetches the
  // entries of each head by its place and id, puts them where the count was, and the rebuilt list
  // must then equal the one that came in a single answer.
  const Outcome heads = answer("list_rename_history_batches");
  ASSERT_TRUE(heads.ok) << heads.text;
  Json pieced = Json::parse(heads.text);
  ASSERT_EQ(pieced.size(), 2u);
  for (std::size_t i = 0; i < pieced.size(); ++i) {
    EXPECT_EQ(pieced[i]["entryCount"], 1);
    const Outcome entries =
        answer("list_rename_history_entries", {{"index", i}, {"batchId", pieced[i]["id"]}});
    ASSERT_TRUE(entries.ok) << entries.text;
    // The whole list has no such field, so leaving the count in would make the comparison fail.
    pieced[i].erase("entryCount");
    pieced[i]["entries"] = Json::parse(entries.text);
  }
  EXPECT_EQ(pieced, batches);

  const std::string prefix = "invalid arguments for command `list_rename_history_entries`: ";
  // This id belongs to place 0, which the last two cases below rely on.
  const std::string newest = batches[0]["id"];
  struct Case {
    std::string_view name;
    Json args;
    Outcome expected;
  };
  // The first four cases fail while the arguments are decoded and carry the prefix; -1 is an
  // integer out of range, while 0.5 is already the wrong type. The last two decode well and are
  // refused with the history's own text: place 1 exists but holds another id, and place 2 lies
  // past the two batches.
  const Case cases[] = {
      {"no index", {{"batchId", newest}}, err(prefix + "missing field `index`")},
      {"no id", {{"index", 0u}}, err(prefix + "missing field `batchId`")},
      {"a negative index",
       {{"index", -1}, {"batchId", newest}},
       err(prefix + "invalid value for `index`: out of range for an unsigned 32-bit integer")},
      {"a fractional index",
       {{"index", 0.5}, {"batchId", newest}},
       err(prefix + "invalid type for `index`: expected an unsigned 32-bit integer, found a "
                    "floating-point number")},
      {"the id of another place",
       {{"index", 1u}, {"batchId", newest}},
       err("That rename batch isn't in the history log anymore.")},
      {"past the last batch",
       {{"index", 2u}, {"batchId", newest}},
       err("That rename batch isn't in the history log anymore.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer("list_rename_history_entries", c.args), c.expected);
  }
}

TEST_F(DispatcherFilesTest, RenameArgumentsAreDecodedByTheirOwners) {
  // A complete item, so that each case below fails only for the one defect it is named after.
  const Json item = {{"source", media("Show.S01E01.mkv")}, {"newName", "x.mkv"}};
  struct Case {
    std::string_view name;
    Json args;
    std::string error;
  };
  const std::string prefix = "invalid arguments for command `execute_rename`: ";
  // An enum error quotes the accepted spellings, and an error inside a list names the element
  // counted from zero: the good item stands first, so the one without newName is reported as
  // `items`[1].
  const Case cases[] = {
      {"action with a capital",
       {{"items", Json::array({item})}, {"action", "Move"}, {"conflict", "skip"}},
       prefix +
           R"(invalid value for `action`: invalid rename action: expected "move", "copy" or "symlink")"},
      {"policy in the command line's spelling",
       {{"items", Json::array({item})}, {"action", "move"}, {"conflict", "auto-number"}},
       prefix +
           R"(invalid value for `conflict`: invalid conflict policy: expected "skip", "autoNumber" or "override")"},
      {"an item without its new name",
       {{"items", Json::array({item, {{"source", "/a"}}})},
        {"action", "copy"},
        {"conflict", "override"}},
       prefix + "invalid `items`[1]: missing field `newName`"},
      {"no items",
       {{"action", "copy"}, {"conflict", "override"}},
       prefix + "missing field `items`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer("execute_rename", c.args), err(c.error));
  }
  EXPECT_TRUE(fs::exists(media("Show.S01E01.mkv"))) << "a refused invocation renames nothing";
  // The refused calls left no batch behind either.
  EXPECT_EQ(answer("list_rename_history"), ok("[]"));
}

TEST_F(DispatcherFilesTest, TwoRenamesInQuickSuccessionEachGetTheirOwnResults) {
  // Both commands are dispatched before either reply is waited for, so the second may arrive while
  // the first is still running.
  auto first = test::dispatch(
      app_, runtime_, "execute_rename",
      {{"items", Json::array({{{"source", media("Show.S01E01.mkv")}, {"newName", "one.mkv"}}})},
       {"action", "copy"},
       {"conflict", "skip"}});
  auto second = test::dispatch(
      app_, runtime_, "execute_rename",
      {{"items", Json::array({{{"source", media("Show.S01E02.mkv")}, {"newName", "two.mkv"}}})},
       {"action", "copy"},
       {"conflict", "skip"}});
  const auto a = first.reply->wait(), b = second.reply->wait();
  // The optionals are tested before their ok flags, so a missing answer fails here instead of
  // being dereferenced.
  ASSERT_TRUE(a && a->ok && b && b->ok);
  EXPECT_EQ(Json::parse(a->text)[0]["outcome"]["newPath"], media("one.mkv"));
  EXPECT_EQ(Json::parse(b->text)[0]["outcome"]["newPath"], media("two.mkv"));
  // The two sources hold different bytes, so the content proves that two.mkv was made from the
  // second one and not just that the name is right.
  EXPECT_EQ(test::Sandbox::read(media("two.mkv")), "second episode bytes");
}

TEST_F(DispatcherFilesTest, IntakeCommands) {
  // The expected text comes from calling the handler directly, so the test checks what the
  // dispatcher passes in and serializes, not the listing rules themselves.
  const std::string expected_listing =
      core::json::to_compact(expand_dropped_paths({(sandbox_ / "media").string()}));
  // A cancelled dialog also answers an empty list. If the listing were empty too, the checks below
  // couldn't tell a chosen folder from a cancelled one.
  ASSERT_NE(expected_listing, "[]");
  EXPECT_EQ(
      answer("expand_dropped_paths", {{"paths", Json::array({(sandbox_ / "media").string()})}}),
      ok(expected_listing));
  EXPECT_EQ(answer("expand_dropped_paths", {{"paths", "not a list"}}),
            err("invalid arguments for command `expand_dropped_paths`: invalid type for `paths`: "
                "expected an "
                "array of strings, found a string"));

  // A reference into the handle: what is set here is what the next dialog command of app_ gets.
  auto& dialogs = app_.fake_dialogs();
  dialogs.folder = sandbox_ / "media";
  EXPECT_EQ(answer("pick_folder"), ok(expected_listing));
  // An empty optional stands for a cancelled dialog, which is answered with an empty list and not
  // with an error.
  dialogs.folder.reset();
  EXPECT_EQ(answer("pick_folder"), ok("[]"));
  dialogs.files = std::vector<fs::path>{media("Show.S01E02.mkv")};
  // The command takes no arguments, and a key it doesn't know must not make it fail.
  const Outcome picked = answer("pick_files", {{"ignored", true}});
  ASSERT_TRUE(picked.ok);
  // The name is reported without its extension.
  EXPECT_EQ(Json::parse(picked.text)[0]["name"], "Show.S01E02");
  dialogs.files.reset();
  EXPECT_EQ(answer("pick_files"), ok("[]"));
}

TEST_F(DispatcherFilesTest, ChecksumAndProbeCommandsAnswerWhatTheirHandlersAnswer) {
  // One file exists and one doesn't, so the comparisons also cover how a failure on a single file
  // is serialized next to a good result.
  const std::vector<std::string> paths{media("Show.S01E01.mkv"), media("missing.mkv")};
  const Json path_list = paths;
  // Pairs the spelling used in the arguments with the enum value it must decode to; a mix-up would
  // give the checksums of another kind.
  for (const auto& [kind, kind_value] :
       {std::pair{"crc32", core::ChecksumKind::Crc32}, std::pair{"md5", core::ChecksumKind::Md5},
        std::pair{"sha1", core::ChecksumKind::Sha1}}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(answer("compute_checksums", {{"paths", path_list}, {"kind", kind}}),
              ok(core::json::to_compact(compute_checksums(paths, kind_value))));
  }
  // The spelling is case-sensitive: CRC32 is refused although crc32 is accepted.
  EXPECT_EQ(answer("compute_checksums", {{"paths", path_list}, {"kind", "CRC32"}}),
            err("invalid arguments for command `compute_checksums`: invalid value for `kind`: "
                "unknown checksum kind: "
                "expected `crc32`, `md5` or `sha1`"));
  EXPECT_EQ(answer("compute_naming_hashes", {{"paths", path_list}}),
            ok(core::json::to_compact(compute_naming_hashes(paths))));
  EXPECT_EQ(answer("probe_media_files", {{"paths", path_list}}),
            ok(core::json::to_compact(probe_media_files(paths))));

  // Save the SFV rows where the dialog says, then verify that very file.
  const Outcome crc =
      answer("compute_checksums", {{"paths", Json::array({paths[0]})}, {"kind", "crc32"}});
  // The checksum goes into the row as it was answered, so the verification further down reads back
  // a value computed from the real file.
  const std::string checksum = Json::parse(crc.text)[0]["checksum"];
  app_.fake_dialogs().save_to = sandbox_ / "media" / "media.sfv";
  const Json rows = Json::array({{{"name", "Show.S01E01.mkv"}, {"checksum", checksum}}});
  // The answer is the chosen path as a JSON string; dump adds the quotes and any escapes the path
  // needs.
  EXPECT_EQ(
      answer("save_checksum_file", {{"defaultName", "media"}, {"rows", rows}, {"kind", "crc32"}}),
      ok(Json((sandbox_ / "media" / "media.sfv").string()).dump()));
  // The dialog was offered the default name with the extension of the kind added: media with crc32
  // gives media.sfv.
  EXPECT_EQ(app_.fake_dialogs().suggested_names.back(), "media.sfv");
  const Outcome verified = answer(
      "verify_checksum_file",
      {{"checksumFilePath", (sandbox_ / "media" / "media.sfv").string()}, {"kind", "crc32"}});
  ASSERT_TRUE(verified.ok) << verified.text;
  // verify_checksum_file returns an expected; value() throws if the direct call failed, which
  // fails the test instead of comparing with nothing.
  EXPECT_EQ(verified.text,
            core::json::to_compact(verify_checksum_file((sandbox_ / "media" / "media.sfv").string(),
                                                        core::ChecksumKind::Crc32)
                                       .value()));
  // Rows are decoded like the rename items, so the error names the element and the field it lacks.
  EXPECT_EQ(answer("save_checksum_file", {{"defaultName", "media"},
                                          {"rows", Json::array({{{"name", "x"}}})},
                                          {"kind", "crc32"}}),
            err("invalid arguments for command `save_checksum_file`: invalid `rows`[0]: missing "
                "field `checksum`"));

  // With the save dialog cancelled the answer is null, which the page can tell from a path and
  // from an error.
  app_.fake_dialogs().save_to.reset();
  EXPECT_EQ(
      answer("save_checksum_file", {{"defaultName", "media"}, {"rows", rows}, {"kind", "md5"}}),
      ok("null"));
}

TEST_F(DispatcherFilesTest, ExportTextList) {
  app_.fake_dialogs().save_to = sandbox_ / "chosen.txt";
  EXPECT_EQ(answer("export_text_list", {{"defaultName", "list"}, {"content", "a\nb"}}),
            ok(Json((sandbox_ / "chosen.txt").string()).dump()));
  // The content reaches the disk unchanged, with its line break and no extra one at the end.
  EXPECT_EQ(test::Sandbox::read(sandbox_ / "chosen.txt"), "a\nb");
  EXPECT_EQ(app_.fake_dialogs().suggested_names.back(), "list.txt");
  app_.fake_dialogs().save_to.reset();
  EXPECT_EQ(answer("export_text_list", {{"defaultName", "list"}, {"content", "a"}}), ok("null"));
  EXPECT_EQ(answer("export_text_list", {{"defaultName", "list"}}),
            err("invalid arguments for command `export_text_list`: missing field `content`"));
}

// Dialogs that stay open until the test closes them, like a user taking their time.
class SlowDialogs final : public shell::Dialogs {
 public:
  // Reports that it is open, then blocks its thread until the test lets it go. A promise can be
  // set only once, so an instance serves a single open_files call.
  std::optional<std::vector<fs::path>> open_files() override {
    opened.set_value();
    closed.wait();
    return files;
  }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  std::optional<fs::path> save_file(const std::string&) override { return std::nullopt; }

  std::promise<void> opened;
  // Has to be assigned before the command is dispatched: a default-constructed shared_future has
  // no state to wait on.
  std::shared_future<void> closed;
  std::vector<fs::path> files;
};

class SlowHandle final : public Host {
 public:
  explicit SlowHandle(fs::path dir) : dir_(std::move(dir)) {}
  [[nodiscard]] tl::expected<fs::path, std::string> config_dir() const override {
    // Creates the directory on demand and hands a failure's text on to the caller.
    if (auto made = core::create_dir_all(dir_); !made) return tl::make_unexpected(made.error());
    return dir_;
  }
  shell::Dialogs& dialogs() const override { return dialogs_; }
  // Mutable because dialogs() is const yet returns a reference that can be changed; public so that
  // the test can reach the promise and the files.
  mutable SlowDialogs dialogs_;

 private:
  fs::path dir_;
};

TEST_F(DispatcherFilesTest, PickFilesAnswersAfterTheDialogWhileOtherCommandsGoOn) {
  SlowHandle app(sandbox_ / "config");
  std::promise<void> close;
  app.dialogs_.closed = close.get_future().share();
  app.dialogs_.files = {media("Show.S01E01.mkv")};
  // One task worker only: the open dialog must not hold it.
  TaskRuntime runtime(RuntimeOptions{.workers = 1});

  auto picking = test::dispatch(app, runtime, "pick_files");
  ASSERT_TRUE(picking.handled);
  // Without this wait the commands below could finish before the dialog opened, and the test would
  // prove nothing.
  app.dialogs_.opened.get_future().wait();

  // These saves are synchronous, so each reply must already be there when dispatch returns.
  for (int i = 0; i < 5; ++i) {
    auto theme =
        test::dispatch(app, runtime, "save_theme", {{"theme", i % 2 == 0 ? "ocean" : "white"}});
    ASSERT_EQ(theme.reply->count(), 1u);
    EXPECT_EQ(theme.reply->wait(), ok("null"));
  }
  // Asynchronous commands still run to their end while the dialog is open.
  (void)sandbox_.write("drop/a.mkv", "a");
  // This command needs the runtime. With a single worker its answer can only come if the open
  // dialog isn't occupying that worker.
  auto dropped = test::dispatch(app, runtime, "expand_dropped_paths",
                                {{"paths", Json::array({(sandbox_ / "drop").string()})}});
  const auto listing = dropped.reply->wait();
  ASSERT_TRUE(listing && listing->ok);
  EXPECT_EQ(Json::parse(listing->text).size(), 1u);
  EXPECT_EQ(picking.reply->count(), 0u) << "answered before the dialog closed";

  // Releases the dialog thread, which only then returns its files and lets the pending reply be
  // answered.
  close.set_value();
  const auto picked = picking.reply->wait();
  ASSERT_TRUE(picked && picked->ok);
  EXPECT_EQ(Json::parse(picked->text)[0]["path"], media("Show.S01E01.mkv"));
}

// Dialogs whose native side breaks down: every call throws.
class BrokenDialogs final : public shell::Dialogs {
 public:
  std::optional<std::vector<fs::path>> open_files() override {
    throw std::runtime_error("dialog broke");
  }
  std::optional<fs::path> choose_folder() override { throw std::runtime_error("dialog broke"); }
  std::optional<fs::path> save_file(const std::string&) override {
    throw std::runtime_error("dialog broke");
  }
};

// A Host that fails in one of two ways: its dialogs throw a plain runtime_error, and with
// throw_system_error set config_dir throws an exception that carries an error code. Without a log
// assigned, log() returns null.
class BrokenHandle final : public Host {
 public:
  [[nodiscard]] tl::expected<fs::path, std::string> config_dir() const override {
    // The text of a system_error joins the given words and the code's message, which makes "no
    // home: Permission denied" here.
    if (throw_system_error) throw std::system_error(EACCES, std::generic_category(), "no home");
    return tl::make_unexpected(std::string("unused"));
  }
  shell::Dialogs& dialogs() const override { return dialogs_; }
  [[nodiscard]] const base::LogSink* log() const override { return log_; }
  bool throw_system_error = false;
  mutable BrokenDialogs dialogs_;
  // Not owned; the test that sets it keeps the log alive.
  const base::LogSink* log_ = nullptr;
};

TEST_F(DispatcherFilesTest, WorkThatEndsAbnormallyStillGetsAnAnswer) {
  BrokenHandle app;
  // Like the fixture's answer, but with the broken handle; a reply that never came turns into a
  // default Outcome.
  auto send = [&](std::string name, Json args) {
    auto d = test::dispatch(app, runtime_, std::move(name), std::move(args));
    return d.reply->wait().value_or(Outcome{});
  };
  // A list command answers an empty list; one that can fail as a whole fails with a fixed text.
  EXPECT_EQ(send("pick_files", Json::object()), ok("[]"));
  EXPECT_EQ(send("pick_folder", Json::object()), ok("[]"));
  EXPECT_EQ(send("export_text_list", {{"defaultName", "list"}, {"content", "x"}}),
            err(std::string(kAbnormalEndText)));
  // An empty list of rows is valid, so the call gets through decoding and fails only when the
  // dialog throws.
  EXPECT_EQ(
      send("save_checksum_file", {{"defaultName", "m"}, {"rows", Json::array()}, {"kind", "sha1"}}),
      err(std::string(kAbnormalEndText)));
  // A rename that ends part-way may have moved files already: an empty list would read as
  // "Moved 0 files.", so its failure is the answer.
  app.throw_system_error = true;
  // The arguments are complete, so this failure comes from the run itself, where config_dir
  // throws.
  EXPECT_EQ(send("execute_rename",
                 {{"items", {{{"source", media("Show.S01E01.mkv")}, {"newName", "x.mkv"}}}},
                  {"action", "move"},
                  {"conflict", "skip"}}),
            err(std::string(kAbnormalEndText)));
}

// What the page is answered stays the fixed text or list; the log gets, once per failure, the
// command's name and the exception's own text and code.
TEST_F(DispatcherFilesTest, WorkThatEndsAbnormallyLeavesOneTraceWithTheCommandAndItsCause) {
  // Declared before the handle that points to it, so it is destroyed after it.
  test::RecordingLog log;
  BrokenHandle app;
  app.log_ = &log;
  const auto send = [&](std::string name, Json args) {
    auto d = test::dispatch(app, runtime_, std::move(name), std::move(args));
    return d.reply->wait().value_or(Outcome{});
  };
  EXPECT_EQ(send("pick_files", Json::object()), ok("[]"));
  EXPECT_EQ(send("export_text_list", {{"defaultName", "list"}, {"content", "x"}}),
            err(std::string(kAbnormalEndText)));
  // A synchronous command, answered on the calling thread, whose handler meets a system error:
  // its code comes along.
  app.throw_system_error = true;
  EXPECT_EQ(send("get_theme", Json::object()), err(std::string(kAbnormalEndText)));
  // An argument error is an answer, not a failure to trace.
  EXPECT_FALSE(send("export_text_list", {{"defaultName", 1}, {"content", "x"}}).ok);

  // Four commands were sent but only three records are expected, because the refused argument left
  // none. They are read without further waiting, so a trace has to be written before its answer is
  // given.
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  struct Expected {
    std::string_view command, message;
    std::map<std::string, std::string> fields;
  };
  // OT_ERROR_CODE appears only for get_theme, since a runtime_error has no code. Its 13 is the
  // value of EACCES on Linux. The fields are compared as whole maps, so an additional field fails
  // too.
  const Expected expected[] = {
      {"pick_files",
       "command `pick_files` ended abnormally: dialog broke",
       {{"OT_COMMAND", "pick_files"}, {"OT_EXCEPTION", "dialog broke"}}},
      {"export_text_list",
       "command `export_text_list` ended abnormally: dialog broke",
       {{"OT_COMMAND", "export_text_list"}, {"OT_EXCEPTION", "dialog broke"}}},
      {"get_theme",
       "command `get_theme` ended abnormally: no home: Permission denied (error code 13)",
       {{"OT_COMMAND", "get_theme"},
        {"OT_EXCEPTION", "no home: Permission denied"},
        {"OT_ERROR_CODE", "13"}}},
  };
  // The size was asserted above to be 3, the length of the expected array, so the index stays
  // within both.
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].command);
    EXPECT_EQ(records[i].message, expected[i].message);
    EXPECT_EQ(records[i].fields, expected[i].fields);
  }
}

TEST(SystemHost, HandsItsLogToTheDispatcherAndTheOnlineRequests) {
  test::FakeDialogs dialogs;
  const auto log = std::make_shared<test::RecordingLog>();
  const SystemHost app(dialogs, log);
  // Compares addresses: the sink handed out must be the very object passed in, not a copy or a
  // wrapper.
  EXPECT_EQ(app.log(), log.get());
  EXPECT_EQ(app.services().http.log.get(), log.get());
  // The process's request stop stays the one shutdown ends.
  EXPECT_EQ(app.services().http.stop, app::SystemAppHandle().services().http.stop);
  // The log may be left out, and then both places hold null.
  const SystemHost quiet(dialogs);
  EXPECT_EQ(quiet.log(), nullptr);
  EXPECT_EQ(quiet.services().http.log, nullptr);
}

}  // namespace
}  // namespace ot::commands
