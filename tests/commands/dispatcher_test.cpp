// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "commands/runtime.h"
#include "fakes.h"
#include "page_commands.h"
#include "support/sandbox.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::err;
using test::ok;
using test::Outcome;

// Checks the dispatcher's own rules: names match exactly, arguments are decoded before a handler
// runs, synchronous commands are answered before dispatch returns and asynchronous ones later from
// the runtime. The tables of steps go through the fixture's answer one by one, and a step often
// depends on what earlier ones stored. The scheduling tests build a runtime of their own, hold its
// workers with a promise, look at the replies, then release it. This helper recognises a refusal
// by the start of its text, for a test that only asks whether decoding let a call through.
bool is_argument_error(const Outcome& o) {
  return !o.ok && o.text.rfind("invalid arguments for command `", 0) == 0;
}

class DispatcherTest : public test::SandboxedTest {
 protected:
  // Only names the directory and creates nothing, so a test can tell from its absence that no
  // handler touched it.
  fs::path dir() const { return sandbox_ / "config" / "did.ezeruzureraza.roz"; }

  // Sends one command and waits for its one answer.
  Outcome answer(std::string name, std::string_view args = "{}") {
    // The arguments are written as JSON text. Text that isn't valid JSON would throw here and
    // never reach the dispatcher.
    auto d = test::dispatch(app_, runtime_, std::move(name), Json::parse(args));
    EXPECT_TRUE(d.handled);
    auto o = d.reply->wait();
    EXPECT_TRUE(o.has_value()) << "no answer";
    return o.value_or(Outcome{});
  }

  test::FakeAppHandle app_{dir()};
  TaskRuntime runtime_;  // after app_: its jobs end before the handle goes
};

TEST_F(DispatcherTest, NamesMatchExactlyAndUnknownNamesAreNotAnswered) {
  // Near misses of get_theme: other case, a trailing space, one letter more or less, a dash for
  // the underscore, and the empty name. None may be trimmed, folded or completed into a match.
  for (const char* name :
       {"Get_theme", "get_theme ", "get_themes", "get_them", "", "GET_THEME", "get-theme"}) {
    SCOPED_TRACE(name);
    auto d = test::dispatch(app_, runtime_, name);
    EXPECT_FALSE(d.handled);
    EXPECT_EQ(d.reply->count(), 0u);
  }
  // The length is given because get_theme has nine characters and the NUL is the tenth; without it
  // the string would end at the NUL and be the valid name.
  auto with_nul = test::dispatch(app_, runtime_, std::string("get_theme\0", 10));
  EXPECT_FALSE(with_nul.handled);
  // Has to come before the valid call below, whose handler may touch the config directory.
  EXPECT_FALSE(fs::exists(sandbox_ / "config")) << "no back-end code may run for an unknown name";
  EXPECT_EQ(answer("get_theme"), ok("null"));
}

TEST_F(DispatcherTest, EveryCommandOfTheTableIsHandledWithItsKind) {
  // With the only task worker held, a synchronous command is answered before dispatch returns
  // and an asynchronous one only once the worker is free again.
  TaskRuntime runtime(RuntimeOptions{.workers = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Each lambda holds its own copy of the shared future, so the wait stays valid however long the
  // job runs.
  runtime.spawn([released] { released.wait(); });

  const auto page = test::read_page_commands();
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto table = command_table();
  // Equal sizes, together with finding each of the page's names in the table below, mean that
  // neither side has a command the other lacks, as long as names don't repeat.
  ASSERT_EQ(page->size(), table.size());
  std::vector<std::pair<std::string, std::shared_ptr<test::FakeReply>>> pending;
  for (const auto& c : *page) {
    SCOPED_TRACE(c.name);
    const auto entry = std::ranges::find(table, c.name, &CommandEntry::name);
    ASSERT_NE(entry, table.end());
    // Whatever isn't Sync counts as later, so the test doesn't depend on which kinds of
    // asynchronous command there are.
    const bool later = entry->kind != CommandKind::Sync;
    // No arguments are passed. Some commands then answer with an argument error, which is enough
    // here: only the moment and the number of answers are checked.
    auto d = test::dispatch(app_, runtime, c.name);
    EXPECT_TRUE(d.handled);
    EXPECT_EQ(d.reply->count(), later ? 0u : 1u);
    // Keeps the reply so that it can be waited for once the worker is free.
    pending.emplace_back(c.name, d.reply);
  }
  // Must come before the waits below, since the answers still pending depend on the worker this
  // frees.
  release.set_value();
  for (const auto& [name, reply] : pending) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(reply->wait().has_value());
    EXPECT_EQ(reply->count(), 1u) << "exactly one answer";
  }
}

TEST_F(DispatcherTest, SettingsCommandsThroughTheBridge) {
  // What the page gets in place of a stored credential, dumped to JSON because answers are
  // compared as text.
  const std::string placeholder =
      Json(std::string(app::settings::kStoredCredentialPlaceholder)).dump();
  struct Step {
    std::string_view name, args;
    Outcome expected;
  };
  // The order matters, as each read shows the effect of the saves before it. A theme is trimmed, "
  // ocean  " to "ocean", and a blank one clears it to null, while a naming scheme keeps its outer
  // spaces. An unknown key is ignored. The last step reads the token after a refused save and
  // still finds one stored. The j delimiters are needed where the text itself contains a
  // parenthesis followed by a quote, which would end a plain raw string.
  const Step steps[] = {
      {"get_theme", "{}", ok("null")},
      {"get_tv_metadata_source", "{}", ok(R"("tmdb")")},
      {"get_movie_metadata_source", "{}", ok(R"("tmdb")")},
      {"get_tmdb_token", "{}", ok("null")},
      {"has_opensubtitles_password", "{}", ok("false")},
      {"save_theme", R"({"theme": "  ocean  "})", ok("null")},
      {"get_theme", "{}", ok(R"("ocean")")},
      {"save_theme", R"({"theme": "  "})", ok("null")},
      {"get_theme", "{}", ok("null")},
      {"save_last_naming_scheme", R"({"expression": " {n} - {s00e00} "})", ok("null")},
      {"get_last_naming_scheme", "{}", ok(R"(" {n} - {s00e00} ")")},
      {"save_last_movie_naming_scheme", R"j({"expression": "{n} ({y})"})j", ok("null")},
      {"get_last_movie_naming_scheme", "{}", ok(R"j("{n} ({y})")j")},
      {"save_tmdb_token", R"({"token": " tmdb-secret "})", ok("null")},
      {"get_tmdb_token", "{}", ok(placeholder)},
      {"save_omdb_api_key", R"({"key": "omdb-secret"})", ok("null")},
      {"get_omdb_api_key", "{}", ok(placeholder)},
      {"save_opensubtitles_api_key", R"({"key": "os-secret"})", ok("null")},
      {"get_opensubtitles_api_key", "{}", ok(placeholder)},
      {"save_opensubtitles_login", R"({"username": "me", "password": "pw"})", ok("null")},
      {"get_opensubtitles_username", "{}", ok(placeholder)},
      {"has_opensubtitles_password", "{}", ok("true")},
      {"save_opensubtitles_login", R"({"username": "", "password": ""})", ok("null")},
      {"has_opensubtitles_password", "{}", ok("false")},
      {"get_opensubtitles_username", "{}", ok("null")},
      {"save_tv_metadata_source", R"({"source": "tvmaze", "extra": [1]})", ok("null")},
      {"get_tv_metadata_source", "{}", ok(R"("tvmaze")")},
      {"save_tv_metadata_source", R"({"source": "TVmaze"})",
       err(R"(invalid arguments for command `save_tv_metadata_source`: invalid value for `source`: expected one of "tmdb", "tvmaze", "omdb")")},
      {"save_movie_metadata_source", R"({"source": "tvmaze"})",
       err(R"(invalid arguments for command `save_movie_metadata_source`: invalid value for `source`: expected one of "tmdb", "omdb")")},
      {"save_movie_metadata_source", R"({"source": "omdb"})", ok("null")},
      {"get_movie_metadata_source", "{}", ok(R"("omdb")")},
      {"save_tmdb_token", R"({"token": 5})",
       err("invalid arguments for command `save_tmdb_token`: invalid type for `token`: expected a "
           "string, found an integer")},
      {"save_opensubtitles_login", R"({"username": "me"})",
       err("invalid arguments for command `save_opensubtitles_login`: missing field `password`")},
      {"get_tmdb_token", "{}", ok(placeholder)},
  };
  // The trace carries name and arguments, because the same command appears in several steps.
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + std::string(s.args));
    EXPECT_EQ(answer(std::string(s.name), s.args), s.expected);
  }
  // The credentials stayed in the file and never came back through the bridge.
  EXPECT_EQ(app::settings::tmdb_token(app_), "tmdb-secret");
}

TEST_F(DispatcherTest, PresetsCommandsThroughTheBridge) {
  struct Step {
    std::string_view name, args;
    Outcome expected;
  };
  // A slot of "10" or "0" is a valid string, so decoding accepts it and the handler refuses it
  // with its own text; the number 4 is already refused in decoding. Expressions are trimmed before
  // they are stored, and a blank one is an error, not a deletion. After slot 1 is deleted, the
  // list must still hold slot 4.
  const Step steps[] = {
      {"list_presets", "{}", ok("{}")},
      {"save_preset", R"({"slot": "1", "expression": "  {n} - {t}  "})", ok("null")},
      {"save_preset", R"j({"slot": "4", "expression": "{n} ({y})"})j", ok("null")},
      {"list_presets", "{}", ok(R"j({"1":"{n} - {t}","4":"{n} ({y})"})j")},
      {"save_preset", R"({"slot": "10", "expression": "{n}"})",
       err("Preset slots are the digits 1-9.")},
      {"save_preset", R"({"slot": "5", "expression": "   "})",
       err("Can't save an empty naming scheme as a preset.")},
      {"delete_preset", R"({"slot": "1"})", ok("null")},
      {"delete_preset", R"({"slot": "0"})", err("Preset slots are the digits 1-9.")},
      {"list_presets", "{}", ok(R"j({"4":"{n} ({y})"})j")},
      {"delete_preset", R"({"slot": 4})",
       err("invalid arguments for command `delete_preset`: invalid type for `slot`: expected a "
           "string, found an integer")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + std::string(s.args));
    EXPECT_EQ(answer(std::string(s.name), s.args), s.expected);
  }
}

TEST_F(DispatcherTest, NamingCommandsThroughTheBridge) {
  struct Step {
    std::string_view name, args;
    Outcome expected;
  };
  // A guess that finds nothing is null, not an error, while release info found in part lists the
  // absent fields as null. Bindings must be an object of strings: {"n": 1} is refused as a whole,
  // which is why the message says it found an object.
  const Step steps[] = {
      {"guess_episode", R"({"filename": "The.Show.S01E02.720p.WEB-DL.x264-GRP.mkv"})",
       ok(R"({"seriesName":"The Show","season":1,"episode":2})")},
      {"guess_episode", R"({"filename": "nothing"})", ok("null")},
      {"guess_movie", R"({"filename": "Some.Movie.2010.1080p.BluRay.mkv"})",
       ok(R"({"title":"Some Movie","year":2010})")},
      {"guess_release_info", R"({"filename": "nothing"})", ok("null")},
      {"guess_release_info", R"({"filename": "Some.Movie.2010.1080p.BluRay.mkv"})",
       ok(R"({"resolution":"1080p","source":"BluRay","videoCodec":null,"audioCodec":null,"group":null})")},
      {"guess_movie", R"({"name": "x.mkv"})",
       err("invalid arguments for command `guess_movie`: missing field `filename`")},
      {"render_expression",
       R"({"expression": "{n} - {s00e00}", "bindings": {"n": "Show", "s00e00": "S01E02"},
           "series": "preview", "run": 1})",
       ok(R"("Show - S01E02")")},
      {"render_expression",
       R"({"expression": "{n", "bindings": {}, "series": "preview", "run": 2})",
       err("syntax error in expression `{n`: missing '}'")},
      {"render_expression", R"({"expression": "{n}", "series": "preview", "run": 3})",
       err("invalid arguments for command `render_expression`: missing field `bindings`")},
      {"render_expression",
       R"({"expression": "{n}", "bindings": {"n": 1}, "series": "preview", "run": 4})",
       err("invalid arguments for command `render_expression`: invalid type for `bindings`: "
           "expected an object of "
           "strings, found an object")},
      // Without a readable run the call is never skipped, and fails on its arguments.
      {"render_expression", R"({"expression": "{n}", "bindings": {}, "run": 5})",
       err("invalid arguments for command `render_expression`: missing field `series`")},
      {"render_expression",
       R"({"expression": "{n}", "bindings": {}, "series": "preview", "run": -1})",
       err("invalid arguments for command `render_expression`: invalid value for `run`: out of "
           "range for an unsigned 32-bit integer")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + std::string(s.args));
    EXPECT_EQ(answer(std::string(s.name), s.args), s.expected);
  }
}

TEST_F(DispatcherTest, ArgumentErrorRunsNoHandler) {
  // One valid save first, so that there is a file whose content and time can be compared.
  ASSERT_EQ(answer("save_preset", R"({"slot": "2", "expression": "{n}"})"), ok("null"));
  const auto file = dir() / "presets.json";
  const auto before = test::Sandbox::read(file);
  // The content alone wouldn't show a handler that ran and wrote the same presets again; the time
  // would.
  const auto time_before = fs::last_write_time(file);
  EXPECT_EQ(answer("save_preset", R"({"slot": "3"})"),
            err("invalid arguments for command `save_preset`: missing field `expression`"));
  // An explicit null for a required field counts as a missing one.
  EXPECT_EQ(answer("save_preset", R"({"slot": "3", "expression": null})"),
            err("invalid arguments for command `save_preset`: missing field `expression`"));
  EXPECT_EQ(test::Sandbox::read(file), before);
  EXPECT_EQ(fs::last_write_time(file), time_before);
}

TEST_F(DispatcherTest, IntegerArgumentsOfTheAsynchronousCommands) {
  struct Case {
    std::string_view name, args;
    bool accepted;
  };
  // The season of browse_episodes is a signed 32-bit integer: 2147483647 is the last value
  // accepted and 2147483648 the first refused, while -1 passes. In search_subtitles the season
  // can't be negative but may be null or left out. The fileId goes up to the largest unsigned
  // 64-bit value, 18446744073709551615.
  const Case cases[] = {
      {"browse_episodes", R"({"seriesQuery": "x", "season": 2.5})", false},
      {"browse_episodes", R"({"seriesQuery": "x", "season": 2147483648})", false},
      {"browse_episodes", R"({"seriesQuery": "x", "season": "2"})", false},
      {"browse_episodes", R"({"seriesQuery": "x", "season": -1})", true},
      {"browse_episodes", R"({"seriesQuery": "x", "season": 2147483647})", true},
      {"download_subtitle",
       R"({"fileId": 18446744073709551615, "videoPath": "/v.mkv", "language": "en"})", true},
      {"download_subtitle", R"({"fileId": -1, "videoPath": "/v.mkv", "language": "en"})", false},
      {"search_subtitles", R"({"query": "q", "language": "en"})", true},
      {"search_subtitles", R"({"query": "q", "season": null, "language": "en"})", true},
      {"search_subtitles",
       R"({"query": "q", "season": 3, "episode": 4, "year": 2001, "language": "en"})", true},
      {"search_subtitles", R"({"query": "q", "season": -3, "language": "en"})", false},
      {"search_subtitles", R"({"query": "q", "year": 1.5, "language": "en"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.args));
    // Accepted means only that decoding let the call through. The command may still fail
    // afterwards for its own reasons, so the test looks at the kind of error and not at ok.
    EXPECT_EQ(is_argument_error(answer(std::string(c.name), c.args)), !c.accepted);
  }
}

TEST_F(DispatcherTest, BatchItemsAreDecodedBeforeAnyWork) {
  // An empty object isn't taken for an empty list, so the call is refused instead of answering
  // that there was nothing to do.
  EXPECT_EQ(answer("fetch_metadata", R"({"items": {}})"),
            err("invalid arguments for command `fetch_metadata`: invalid type for `items`: "
                "expected an array, found an object"));
  EXPECT_EQ(answer("fetch_movie_metadata", "{}"),
            err("invalid arguments for command `fetch_movie_metadata`: missing field `items`"));
}

TEST_F(DispatcherTest, AsynchronousAnswersComeFromTheRuntime) {
  // With no items there is nothing to look up, yet the command must still be answered from the
  // runtime and not directly on the calling thread.
  auto d = test::dispatch(app_, runtime_, "fetch_metadata", Json::parse(R"({"items": []})"));
  ASSERT_TRUE(d.handled);
  const auto o = d.reply->wait();
  ASSERT_TRUE(o.has_value());
  EXPECT_NE(o->thread, std::this_thread::get_id());

  auto s = test::dispatch(app_, runtime_, "get_theme");
  // Checked before any wait: the synchronous answer is already there when dispatch returns, and it
  // was given on this very thread.
  ASSERT_EQ(s.reply->count(), 1u);
  EXPECT_EQ(s.reply->wait()->thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, RendersRunOffTheCallingThreadAndStaleOnesAreSkipped) {
  // The only task worker is held: a render is answered only once it is free, so dispatching it
  // never waited for it; meanwhile newer runs arrive.
  TaskRuntime runtime(RuntimeOptions{.workers = 1});
  std::promise<void> release;
  // The job keeps its own shared future, so the worker stays occupied until release is set.
  runtime.spawn([held = release.get_future().share()] { held.wait(); });
  struct Call {
    std::string_view series;
    std::uint32_t run;
    std::string_view name;
    Outcome expected;
  };
  const std::string skipped(kSkippedText);
  // By the time the worker is free, the newest run of preview is 8, so a and b with run 7 are
  // skipped. d and e both carry 8 and both render: only a lower run is stale, not an equal one.
  // The run 3 of list is lower than 8 but is compared within its own series, so c renders too.
  const Call calls[] = {
      {"preview", 7, "a", err(skipped)},     {"preview", 7, "b", err(skipped)},
      {"list", 3, "c", ok(R"("c.mkv")")},  // another series keeps its run
      {"preview", 8, "d", ok(R"("d.mkv")")}, {"preview", 8, "e", ok(R"("e.mkv")")},
  };
  std::vector<std::shared_ptr<test::FakeReply>> replies;
  for (const auto& c : calls) {
    auto d = test::dispatch(app_, runtime, "render_expression",
                            Json{{"expression", "{n}.mkv"},
                                 {"bindings", {{"n", c.name}}},
                                 {"series", c.series},
                                 {"run", c.run}});
    ASSERT_TRUE(d.handled);
    // The worker is still held, so an answer at this point would mean the render ran on the
    // calling thread.
    EXPECT_EQ(d.reply->count(), 0u);
    replies.push_back(d.reply);
  }
  // Released only after the last dispatch, so the newer runs are known before the first render
  // gets its turn.
  release.set_value();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(calls[i].name);
    const auto o = replies[i]->wait();
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, calls[i].expected);
    // Skipped calls are answered off the calling thread as well, not at once when a newer run
    // arrives.
    EXPECT_NE(o->thread, std::this_thread::get_id());
  }
}

TEST_F(DispatcherTest, SynchronousCommandsAreAnsweredWhileAsynchronousWorkRuns) {
  // Hold every task worker and a blocking thread with work that ends only when told to.
  TaskRuntime runtime(RuntimeOptions{.workers = 2});
  // A single release frees all three jobs, since they share one state.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime.spawn([released] { released.wait(); });
  runtime.spawn([released] { released.wait(); });
  runtime.spawn_blocking([released] { released.wait(); });

  // Both commands need a worker and the two there are held, so they have to queue while the saves
  // below go through.
  auto first = test::dispatch(app_, runtime, "fetch_metadata", Json::parse(R"({"items": []})"));
  auto second =
      test::dispatch(app_, runtime, "fetch_movie_metadata", Json::parse(R"({"items": []})"));
  // Twenty saves in a row, to show that the synchronous path doesn't come to depend on a free
  // worker after the first few. Each theme differs, so the last one, t19, can be recognised at the
  // end.
  for (int i = 0; i < 20; ++i) {
    auto theme =
        test::dispatch(app_, runtime, "save_theme", Json{{"theme", fmt::format("t{}", i)}});
    ASSERT_EQ(theme.reply->count(), 1u);
    EXPECT_EQ(theme.reply->wait(), ok("null"));
  }
  // Still zero after the saves: the queued commands neither ran early nor were dropped with an
  // error.
  EXPECT_EQ(first.reply->count(), 0u);
  EXPECT_EQ(second.reply->count(), 0u);
  release.set_value();
  // Both asynchronous commands run and each gets its own answer.
  EXPECT_EQ(first.reply->wait(), ok("[]"));
  EXPECT_EQ(second.reply->wait(), ok("[]"));
  // This goes through the fixture's runtime_, not the local one, but both work on the same app_,
  // so it reads the theme stored by the last save.
  EXPECT_EQ(answer("get_theme"), ok(R"("t19")"));
}

}  // namespace
}  // namespace ot::commands
