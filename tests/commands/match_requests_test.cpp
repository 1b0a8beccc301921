// SPDX-License-Identifier: GPL-3.0-or-later
// What one Match costs the service: the page's Fetch Data sends the TV and the movie batch of
// a library through the dispatcher, and the requests they make come to no more than the
// command line's test run over the same files and database makes (at most 1.1x), with no
// question asked twice. The page's queries are made here as the page makes them from its guess
// commands: the guessed series name (else the file stem) with season and episode, the guessed
// title (else the stem) with its year.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "cli/cli_plan.h"
#include "core/format/expression.h"
#include "core/json.h"
#include "core/matching.h"
#include "core/web/omdb.h"
#include "core/web/tmdb.h"
#include "online_fixture.h"
#include "support/http_double.h"

namespace ot::commands {
namespace {

using core::Json;
using test::HttpDouble;

// Two same-named series told apart by their country, a plain one, and three films, answered
// as OMDb and TMDB answer: OMDb's search lists the American show first and says nothing of a
// country, its title records do.
struct Library {
  const std::vector<std::string> files{
      "The.Office.UK.S01E01.mkv",    "The Office UK - 1x02.mkv", "The.Office.US.S01E01.mkv",
      "The.Office.US.S01E02.mkv",    "The.Office.US.S02E01.mkv", "Show.One.S01E01.mkv",
      "Show.One.S01E02.mkv",         "show.one.S01E03.mkv",      "Heat.1995.mkv",
      "Heat.1995.720p.mkv",          "Heat.1995.1080p.mkv",      "The.Matrix.mkv",
      "The.Matrix.1080p.mkv",        "The.Matrix.x264.mkv",      "Nothing.Like.It.2001.mkv",
      "Nothing.Like.It.2001.CD2.mkv"};

  static std::string episodes(const std::string& series, const std::string& season) {
    return series + " " + season;
  }

  void serve_omdb(HttpDouble& d) const {
    d.on("GET", "/", [](const httplib::Request& req) {
      const std::string s = req.get_param_value("s"), i = req.get_param_value("i");
      Json hits = Json::array();
      if (req.get_param_value("type") == "series") {
        if (s == "The Office") {
          hits.push_back({{"Title", "The Office"}, {"Year", "2005–2013"}, {"imdbID", "tt0386676"}});
          hits.push_back({{"Title", "The Office"}, {"Year", "2001–2003"}, {"imdbID", "tt0290978"}});
        } else if (s == "Show One" || s == "show one") {
          hits.push_back({{"Title", "Show One"}, {"Year", "2010–"}, {"imdbID", "tt1000001"}});
        }
      } else if (req.get_param_value("type") == "movie") {
        if (s == "Heat")
          hits.push_back({{"Title", "Heat"}, {"Year", "1995"}, {"imdbID", "tt0113277"}});
        if (s == "The Matrix")
          hits.push_back({{"Title", "The Matrix"}, {"Year", "1999"}, {"imdbID", "tt0133093"}});
      } else if (req.has_param("Season")) {
        Json list = Json::array();
        for (int e = 1; e <= 3; ++e)
          list.push_back(
              {{"Title", i + " " + req.get_param_value("Season") + "x" + std::to_string(e)},
               {"Episode", std::to_string(e)},
               {"Released", "2005-03-24"}});
        return HttpDouble::Reply::json(200, core::json::to_compact({{"Episodes", list}}));
      } else {
        const std::string country = i == "tt0290978" ? "United Kingdom" : "United States";
        return HttpDouble::Reply::json(
            200, core::json::to_compact(
                     {{"Title", "?"}, {"Released", "31 Mar 1999"}, {"Country", country}}));
      }
      if (hits.empty())
        return HttpDouble::Reply::json(200, R"({"Response":"False","Error":"Movie not found!"})");
      return HttpDouble::Reply::json(
          200, core::json::to_compact({{"Search", hits}, {"Response", "True"}}));
    });
  }

  void serve_tmdb(HttpDouble& d) const {
    d.on("GET", "/3/search/tv", [](const httplib::Request& req) {
      const std::string q = req.get_param_value("query");
      Json results = Json::array();
      if (q == "The Office") {
        results.push_back({{"id", 2316}, {"name", "The Office"}, {"origin_country", {"US"}}});
        results.push_back({{"id", 2996}, {"name", "The Office"}, {"origin_country", {"GB"}}});
      } else if (q == "Show One" || q == "show one") {
        results.push_back({{"id", 7}, {"name", "Show One"}});
      }
      return HttpDouble::Reply::json(200, core::json::to_compact({{"results", results}}));
    });
    for (const int id : {2316, 2996, 7}) {
      for (const int season : {1, 2}) {
        Json list = Json::array();
        for (int e = 1; e <= 3; ++e)
          list.push_back(
              {{"episode_number", e}, {"name", std::to_string(id) + " " + std::to_string(e)}});
        d.on("GET", "/3/tv/" + std::to_string(id) + "/season/" + std::to_string(season),
             HttpDouble::Reply::json(200, core::json::to_compact({{"episodes", list}})));
      }
    }
    d.on("GET", "/3/search/movie", [](const httplib::Request& req) {
      const std::string q = req.get_param_value("query");
      Json results = Json::array();
      if (q == "Heat" || q == "The Matrix")
        results.push_back({{"id", 1}, {"title", q}, {"release_date", "1999-03-31"}});
      return HttpDouble::Reply::json(200, core::json::to_compact({{"results", results}}));
    });
  }

  // The page's two batches for the library, as Match hands them to Fetch Data.
  [[nodiscard]] std::pair<Json, Json> page_queries() const {
    Json tv = Json::array(), movies = Json::array();
    for (const auto& file : files) {
      const std::string stem = file.substr(0, file.rfind('.'));
      if (const auto episode = core::guess_episode(file)) {
        tv.push_back({{"id", file},
                      {"seriesQuery", episode->series_name.empty() ? stem : episode->series_name},
                      {"season", episode->season},
                      {"episode", episode->episode}});
      } else if (const auto movie = core::guess_movie(file)) {
        movies.push_back({{"id", file},
                          {"titleQuery", movie->title.empty() ? stem : movie->title},
                          {"year", core::json::or_null(movie->year)}});
      }
    }
    return {tv, movies};
  }
};

class MatchRequests : public test::OnlineTest {};

TEST_F(MatchRequests, OneMatchAsksNoMoreThanTheCommandLineForTheSameFiles) {
  const Library library;
  for (const auto source : {app::TvMetadataSource::Omdb, app::TvMetadataSource::Tmdb}) {
    const bool omdb = source == app::TvMetadataSource::Omdb;
    SCOPED_TRACE(omdb ? "OMDb" : "TMDB");
    HttpDouble d;
    omdb ? library.serve_omdb(d) : library.serve_tmdb(d);
    point({d.url() + "/3", d.url(), d.url(), d.url() + "/api/v1"});
    app::settings::StoredSettings stored;
    stored.tv_metadata_source = source;
    stored.movie_metadata_source =
        omdb ? app::MovieMetadataSource::Omdb : app::MovieMetadataSource::Tmdb;
    stored.tmdb_token = "tok";
    stored.omdb_api_key = "key";
    store(stored);

    // The window: both batches, as the page sends them.
    const auto [tv, movies] = library.page_queries();
    ASSERT_EQ(tv.size() + movies.size(), library.files.size());
    const test::Outcome tv_answer = answer("fetch_metadata", {{"items", tv}});
    const test::Outcome movie_answer = answer("fetch_movie_metadata", {{"items", movies}});
    ASSERT_TRUE(tv_answer.ok && movie_answer.ok);
    std::map<std::string, int> asked;
    for (const auto& r : d.requests()) ++asked[r.target];
    const std::size_t window = d.request_count();
    for (const auto& [target, times] : asked) EXPECT_EQ(times, 1) << target;
    // Every file is answered as found but the film that is not there.
    const Json answers = Json::parse(tv_answer.text);
    for (const auto& a : answers) EXPECT_EQ(a["outcome"]["status"], "found") << a.dump();
    std::size_t movies_found = 0;
    for (const auto& a : Json::parse(movie_answer.text))
      movies_found += a["outcome"]["status"] == "found" ? 1 : 0;
    EXPECT_EQ(movies_found, 6u);

    // The command line over the same files and database.
    d.clear_requests();
    const auto& s = app_.services();
    std::optional<app::metadata::AnyTvClient> cli_tv;
    std::optional<app::metadata::AnyMovieClient> cli_movie;
    if (omdb) {
      cli_tv.emplace(core::web::omdb::OmdbClient("key", s.endpoints.omdb, s.http));
      cli_movie.emplace(core::web::omdb::OmdbClient("key", s.endpoints.omdb, s.http));
    } else {
      cli_tv.emplace(core::web::tmdb::TmdbClient("tok", s.endpoints.tmdb, s.http, s.pacers.tmdb));
      cli_movie.emplace(
          core::web::tmdb::TmdbClient("tok", s.endpoints.tmdb, s.http, s.pacers.tmdb));
    }
    const auto format = core::format::ExpressionFormat::compile("{n} {t}");
    ASSERT_TRUE(format.has_value());
    std::ostringstream out, err;
    cli::Console console(out, err);
    const auto plan = cli::build_plan(library.files, *format, &*cli_tv, &*cli_movie, console);
    EXPECT_EQ(plan.size(), library.files.size());
    const std::size_t command_line = d.request_count();

    EXPECT_GT(command_line, 0u);
    EXPECT_LE(static_cast<double>(window), 1.1 * static_cast<double>(command_line))
        << window << " requests from the window, " << command_line << " from the command line";
  }
}

}  // namespace
}  // namespace ot::commands
