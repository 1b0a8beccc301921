// SPDX-License-Identifier: GPL-3.0-or-later
// Every command through the real dispatcher on a small fixture, its answer checked against the
// type the page declares for it in ui/src/commands.ts (as the JSON Schema the build writes from
// that file). A member renamed, dropped or added on either side fails here, not in the window.
// The commands that need no online service are checked offline; the online ones against
// loopback doubles.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "commands/dispatcher.h"
#include "online_fixture.h"
#include "support/http_double.h"
#include "support/json_schema.h"
#include "support/opensubtitles_double.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::HttpDouble;
using test::JsonSchema;
using test::OpensubtitlesDouble;

Json read_schema() {
  std::ifstream in(std::string(OT_BINARY_DIR) + "/command_schema.json");
  std::ostringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

std::string lines(const std::vector<std::string>& problems) {
  return fmt::format("{}", fmt::join(problems, "\n"));
}

// The commands that reach an online service: their answers are checked against the doubles.
constexpr std::string_view kOnline[] = {"browse_episodes", "search_subtitles", "download_subtitle",
                                        "fetch_metadata", "fetch_movie_metadata"};

class AnswerShapesTest : public test::OnlineTest {
 protected:
  AnswerShapesTest() {
    (void)sandbox_.write("media/Show.S01E01.mkv", "first episode bytes");
    (void)sandbox_.write("media/Show.S01E02.mkv", "second episode bytes");
  }

  void SetUp() override {
    schema_ = read_schema();
    ASSERT_TRUE(schema_.is_object() && schema_.contains("properties"))
        << "no command schema at " << OT_BINARY_DIR << "/command_schema.json";
  }

  std::string media(std::string_view name) const { return (sandbox_ / "media" / name).string(); }

  // The part of the page's type for `name` that `part` ("args" or "answer") names.
  const Json& declared(const std::string& name, const char* part) const {
    static const Json kNone = false;
    const auto& commands = schema_["properties"];
    if (!commands.contains(name)) return kNone;
    return commands[name]["properties"][part];
  }

  // Sends the command with arguments of the page's types; its answer must be a value of the
  // page's type. Gives the answer for the steps that build on it.
  Json check(const std::string& name, const Json& written = Json::object()) {
    SCOPED_TRACE(name + " " + written.dump());
    // As the page's text arrives: a number written here as an int reads back unsigned.
    const Json args = Json::parse(written.dump());
    const JsonSchema checker(schema_);
    EXPECT_EQ(lines(checker.check(declared(name, "args"), args)), "")
        << "the test's own arguments are not of the page's type";
    const auto o = answer(name, args);
    EXPECT_TRUE(o.ok) << o.text;
    if (!o.ok) return nullptr;
    const Json value = Json::parse(o.text);
    EXPECT_EQ(lines(checker.check(declared(name, "answer"), value)), "") << o.text;
    answered_.insert(name);
    return value;
  }

  Json schema_;
  std::set<std::string> answered_;
};

class OnlineAnswerShapesTest : public AnswerShapesTest {
 protected:
  OnlineAnswerShapesTest() {
    auto e = current();
    e.tmdb = web_.url() + "/3";
    e.tvmaze = web_.url();
    e.opensubtitles = os_.base_url();
    point(e);
    web_.on("GET", "/search/shows", [](const httplib::Request& req) {
      if (req.get_param_value("q") != "The Office") return HttpDouble::Reply::json(200, "[]");
      return HttpDouble::Reply::json(200, test::web_fixture("tvmaze_search.json"));
    });
    web_.on("GET", "/shows/526/episodes",
            HttpDouble::Reply::json(200, test::web_fixture("tvmaze_episodes.json")));
    web_.on("GET", "/3/search/movie", [](const httplib::Request& req) {
      if (req.get_param_value("query") == "Broken") return HttpDouble::Reply::json(500, "oops");
      return HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_movie.json"));
    });
    os_.api.on("GET", OpensubtitlesDouble::kSearchPath,
               OpensubtitlesDouble::search_reply(
                   R"({"attributes":{"release":"R1","language":"en","download_count":3,)"
                   R"("uploader":{"name":"someone"},"files":[{"file_id":5}]}})"));
  }

  HttpDouble web_;
  OpensubtitlesDouble os_;
};

TEST_F(AnswerShapesTest, EveryCommandAnswersWhatThePageDeclares) {
  // Naming core, found and not.
  check("render_expression", {{"expression", "{n} - {s00e00}"},
                              {"bindings", {{"n", "Show"}}},
                              {"series", "preview"},
                              {"run", 1}});
  for (const char* file : {"The.Show.S01E02.720p.WEB-DL.x264-GRP.mkv", "nothing"}) {
    check("guess_episode", {{"filename", file}});
    check("guess_movie", {{"filename", file}});
    check("guess_release_info", {{"filename", file}});
  }

  // Intake, by drop and by the dialogs.
  check("expand_dropped_paths", {{"paths", Json::array({media("")})}});
  app_.fake_dialogs().files = std::vector<fs::path>{media("Show.S01E01.mkv")};
  app_.fake_dialogs().folder = sandbox_ / "media";
  check("pick_files");
  check("pick_folder");

  // Presets.
  check("save_preset", {{"slot", "1"}, {"expression", "{n}"}});
  check("list_presets");
  check("delete_preset", {{"slot", "1"}});

  // A rename with an outcome of each kind, its history and its undo.
  (void)sandbox_.write("media/taken.mkv", "in the way");
  const Json renamed = check(
      "execute_rename", {{"items",
                          {{{"source", media("Show.S01E01.mkv")}, {"newName", "Show - 1x01.mkv"}},
                           {{"source", media("Show.S01E02.mkv")}, {"newName", "Show.S01E02.mkv"}},
                           {{"source", media("gone.mkv")}, {"newName", "x.mkv"}},
                           {{"source", media("Show.S01E02.mkv")}, {"newName", "taken.mkv"}}}},
                         {"action", "move"},
                         {"conflict", "skip"}});
  EXPECT_EQ(renamed.size(), 4u);
  // Copies and links leave entries of their own kind in the history.
  for (const char* action : {"copy", "symlink"}) {
    check("execute_rename",
          {{"items",
            {{{"source", media("Show.S01E02.mkv")}, {"newName", std::string(action) + ".mkv"}}}},
           {"action", action},
           {"conflict", "skip"}});
  }
  check("rename_history_error");
  check("list_rename_history");
  const Json heads = check("list_rename_history_batches");
  ASSERT_FALSE(heads.empty());
  check("list_rename_history_entries", {{"index", 0}, {"batchId", heads[0]["id"]}});
  (void)sandbox_.write("media/Show.S01E01.mkv", "a file back in the first place");
  check("undo_rename_batch", {{"batchId", heads[0]["id"]}});

  // Probe, lists, checksums; saved, and cancelled where a dialog asks.
  const Json paths = {media("Show - 1x01.mkv"), media("Show.S01E02.mkv"), media("gone.mkv")};
  check("probe_media_files", {{"paths", paths}});
  check("compute_naming_hashes", {{"paths", paths}});
  const Json sums = check("compute_checksums", {{"paths", paths}, {"kind", "crc32"}});
  ASSERT_FALSE(sums.empty());
  check("export_text_list", {{"defaultName", "list"}, {"content", "a\nb\n"}});
  app_.fake_dialogs().save_to = sandbox_ / "media" / "sums.sfv";
  check("export_text_list", {{"defaultName", "list"}, {"content", "a\nb\n"}});
  const Json saved = check("save_checksum_file",
                           {{"defaultName", "sums"},
                            {"rows",
                             {{{"name", "Show - 1x01.mkv"}, {"checksum", sums[0]["checksum"]}},
                              {{"name", "Show.S01E02.mkv"}, {"checksum", "00000000"}},
                              {{"name", "gone.mkv"}, {"checksum", "00000000"}}}},
                            {"kind", "crc32"}});
  ASSERT_TRUE(saved.is_string());
  check("verify_checksum_file", {{"checksumFilePath", saved}, {"kind", "crc32"}});

  // Settings, before anything is stored and after.
  const char* getters[] = {"get_theme",
                           "get_last_movie_naming_scheme",
                           "get_last_naming_scheme",
                           "has_opensubtitles_password",
                           "get_opensubtitles_username",
                           "get_opensubtitles_api_key",
                           "get_movie_metadata_source",
                           "get_tv_metadata_source",
                           "get_omdb_api_key",
                           "get_tmdb_token"};
  for (const char* getter : getters) check(getter);
  check("save_theme", {{"theme", "ocean"}});
  check("save_last_movie_naming_scheme", {{"expression", "{n} ({y})"}});
  check("save_last_naming_scheme", {{"expression", "{n} - {s00e00}"}});
  check("save_opensubtitles_login", {{"username", "me"}, {"password", "pw"}});
  check("save_opensubtitles_api_key", {{"key", "os-key"}});
  check("save_movie_metadata_source", {{"source", "tmdb"}});
  check("save_tv_metadata_source", {{"source", "tvmaze"}});
  check("save_omdb_api_key", {{"key", "omdb-key"}});
  check("save_tmdb_token", {{"token", "tmdb-token"}});
  for (const char* getter : getters) check(getter);

  // A command added to the table without a step here or in the online test is not checked:
  // that fails too.
  for (const auto& c : command_table()) {
    const bool online = std::ranges::find(kOnline, c.name) != std::end(kOnline);
    EXPECT_TRUE(online || answered_.contains(std::string(c.name)))
        << "no answer of `" << c.name << "` was checked against the page's type";
  }
}

TEST_F(OnlineAnswerShapesTest, EveryOnlineCommandAnswersWhatThePageDeclares) {
  // The settings the offline test leaves behind: TVmaze for TV, credentials for the rest.
  check("save_opensubtitles_login", {{"username", "me"}, {"password", "pw"}});
  check("save_opensubtitles_api_key", {{"key", "os-key"}});
  check("save_tv_metadata_source", {{"source", "tvmaze"}});
  check("save_tmdb_token", {{"token", "tmdb-token"}});

  // Against the loopback doubles: found, not found and failed.
  check("browse_episodes", {{"seriesQuery", "The Office"}, {"season", 1}});
  check("browse_episodes", {{"seriesQuery", "Nothing Like It"}, {"season", 1}});
  check("search_subtitles", {{"query", "The Office"},
                             {"season", 1},
                             {"episode", nullptr},
                             {"year", nullptr},
                             {"language", "en"}});
  check("download_subtitle",
        {{"fileId", 5}, {"videoPath", media("Show.S01E02.mkv")}, {"language", "en"}});
  check("fetch_metadata",
        {{"items",
          {{{"id", "a"}, {"seriesQuery", "The Office"}, {"season", 1}, {"episode", 1}},
           {{"id", "b"}, {"seriesQuery", "Nothing Like It"}, {"season", 1}, {"episode", 1}}}}});
  check("fetch_movie_metadata", {{"items",
                                  {{{"id", "m1"}, {"titleQuery", "The Matrix"}, {"year", 1999}},
                                   {{"id", "m2"}, {"titleQuery", "Casablanca"}, {"year", nullptr}},
                                   {{"id", "m3"}, {"titleQuery", "Broken"}, {"year", nullptr}}}}});

  for (const std::string_view name : kOnline) {
    EXPECT_TRUE(answered_.contains(std::string(name)))
        << "no answer of `" << name << "` was checked against the page's type";
  }
}
// The checker itself: each way an answer can differ from the page's type is caught, on a real
// answer (a guessed episode) with one thing changed, and on types of each kind the page uses.
TEST_F(AnswerShapesTest, TheCheckerRefusesWhatTheTypeDoesNotAllow) {
  const JsonSchema checker(schema_);
  const Json& guess = declared("guess_episode", "answer");
  const Json good = Json::parse(R"({"seriesName":"The Show","season":1,"episode":2})");
  EXPECT_EQ(lines(checker.check(guess, good)), "");
  EXPECT_EQ(lines(checker.check(guess, nullptr)), "");

  struct Case {
    std::string_view name;
    Json schema;
    Json value;
    std::string_view problem;
  };
  const Case cases[] = {
      {"a renamed member", guess, Json::parse(R"({"series":"The Show","season":1,"episode":2})"),
       "lacks the member `seriesName`"},
      {"a member the type lacks", guess,
       Json::parse(R"({"seriesName":"S","season":1,"episode":2,"extra":0})"),
       "$.extra: a member the type does not have"},
      {"a member of the wrong type", guess,
       Json::parse(R"({"seriesName":"S","season":"1","episode":2})"), "$.season: expected"},
      {"neither of a union", guess, Json::array(), "fits none of the choices"},
      {"an enumeration's stranger", declared("execute_rename", "args")["properties"]["action"],
       "rename", "expected one of"},
      {"a list's item", declared("compute_checksums", "answer"), Json::parse(R"([{"path":1}])"),
       "$[0].path: expected"},
      {"a record's value", declared("list_presets", "answer"), Json::parse(R"({"1":2})"),
       "$.1: expected"},
      {"a tagged union's tag", declared("browse_episodes", "answer"),
       Json::parse(R"({"status":"lost","error":"x"})"), "fits none of the choices"},
      {"a keyword the checker cannot read", Json::parse(R"({"minLength":1})"), "x",
       "does not know the keyword `minLength`"},
      {"a reference to nothing", Json::parse(R"({"$ref":"#/definitions/Nothing"})"), "x",
       "leads nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problems = lines(checker.check(c.schema, c.value));
    EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
  }
}

}  // namespace
}  // namespace ot::commands
