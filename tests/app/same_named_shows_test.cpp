// SPDX-License-Identifier: GPL-3.0-or-later
// Series that share a name ("The Flash" of 1990 and of 2014, the British and the American "The
// Office", the two "Doctor Who"), told apart by the year or country tag that ends the guessed
// name, against doubles of the three TV services that list both shows the way the real ones do:
// TMDB and OMDb find nothing for a query that holds the year or the tag, TVmaze finds both
// shows either way. OMDb's search lists the American shows first and says nothing of a
// country; its title records name the countries in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/metadata.h"
#include "core/json.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/sandbox.h"

namespace ot::app::metadata {
namespace {

using test::HttpDouble;
namespace web = core::web;

struct Show {
  std::uint64_t id;
  std::string imdb_id;
  std::string name;
  std::string premiered;
  std::string country;
  std::string label;              // the one episode's title: which show was fetched
  std::string omdb_country = "";  // the title record's `Country`, when not the country's usual name
};

// Each base name with its shows in the services' order (the one the tail asks for is never
// first, so that taking the first would be wrong).
const std::vector<std::pair<std::string, std::vector<Show>>>& listings() {
  static const std::vector<std::pair<std::string, std::vector<Show>>> kListings{
      {"The Flash",
       {{60735, "tt3107288", "The Flash", "2014-10-07", "US", "flash-2014"},
        {236, "tt0098798", "The Flash", "1990-09-20", "US", "flash-1990"}}},
      {"The Office",
       {{2996, "tt0290978", "The Office", "2001-07-09", "GB", "office-uk"},
        {2316, "tt0386676", "The Office", "2005-03-24", "US", "office-us"}}},
      {"Doctor Who",
       {{121, "tt0056751", "Doctor Who", "1963-11-23", "GB", "who-1963"},
        {57243, "tt0436992", "Doctor Who", "2005-03-26", "GB", "who-2005"}}},
      {"Blade Runner 2049",
       {{4901, "tt1856101", "Blade Runner 2049", "2017-10-06", "US", "blade-runner"}}},
      {"Shameless",
       {{150, "tt1586680", "Shameless", "2011-01-09", "US", "shameless-us"},
        {151, "tt9000001", "Shameless", "2020-01-01", "US", "shameless-ca", "USA, Canada"},
        {152, "tt9000002", "Shameless", "2021-01-01", "US", "shameless-us-2"},
        {153, "tt0377260", "Shameless", "2004-01-13", "GB", "shameless-uk", "UK"}}},
  };
  return kListings;
}

// The shows a search for `query` finds: an exact base name, or (`fuzzy`, as TVmaze) any query
// that starts with one.
std::vector<Show> found_by(const std::string& query, bool fuzzy) {
  for (const auto& [base, shows] : listings()) {
    if (query == base || (fuzzy && query.rfind(base + " ", 0) == 0)) return shows;
  }
  return {};
}

// OMDb's search: the American shows first, the others in their order.
std::vector<Show> omdb_order(std::vector<Show> shows) {
  std::stable_partition(shows.begin(), shows.end(),
                        [](const Show& s) { return s.country == "US"; });
  return shows;
}

std::string omdb_country(const Show& s) {
  if (!s.omdb_country.empty()) return s.omdb_country;
  return s.country == "US" ? "United States" : s.country == "GB" ? "United Kingdom" : s.country;
}

const Show* show_by_id(const std::string& id) {
  for (const auto& [base, shows] : listings())
    for (const auto& s : shows)
      if (std::to_string(s.id) == id || s.imdb_id == id) return &s;
  return nullptr;
}

class SameNamedShows : public ::testing::Test {
 protected:
  SameNamedShows() {
    tmdb_.on("GET", "/3/search/tv", [](const httplib::Request& req) {
      core::Json results = core::Json::array();
      for (const auto& s : found_by(req.get_param_value("query"), false))
        results.push_back({{"id", s.id},
                           {"name", s.name},
                           {"first_air_date", s.premiered},
                           {"origin_country", core::Json::array({s.country})}});
      return HttpDouble::Reply::json(200, core::json::to_compact({{"results", results}}));
    });
    tvmaze_.on("GET", "/search/shows", [](const httplib::Request& req) {
      core::Json hits = core::Json::array();
      for (const auto& s : found_by(req.get_param_value("q"), true))
        hits.push_back({{"score", 0.9},
                        {"show",
                         {{"id", s.id},
                          {"name", s.name},
                          {"premiered", s.premiered},
                          {"network", {{"name", "n"}, {"country", {{"code", s.country}}}}},
                          {"webChannel", nullptr}}}});
      return HttpDouble::Reply::json(200, core::json::to_compact(hits));
    });
    omdb_.on("GET", "/", [this](const httplib::Request& req) {
      if (req.has_param("s")) {
        core::Json hits = core::Json::array();
        for (const auto& s : omdb_order(found_by(req.get_param_value("s"), false)))
          hits.push_back({{"Title", s.name},
                          {"Year", s.premiered.substr(0, 4) + "\u2013"},
                          {"imdbID", s.imdb_id},
                          {"Type", "series"}});
        if (hits.empty())
          return HttpDouble::Reply::json(200,
                                         R"({"Response":"False","Error":"Series not found!"})");
        return HttpDouble::Reply::json(
            200, core::json::to_compact({{"Search", hits}, {"Response", "True"}}));
      }
      const Show* s = show_by_id(req.get_param_value("i"));
      if (!req.has_param("Season")) {
        if (records_down_) return HttpDouble::Reply::json(503, "records are resting");
        return HttpDouble::Reply::json(
            200, core::json::to_compact({{"Title", s ? s->name : "?"},
                                         {"Year", "2005"},
                                         {"Type", "series"},
                                         {"Country", s ? omdb_country(*s) : "N/A"},
                                         {"Response", "True"}}));
      }
      return HttpDouble::Reply::json(
          200,
          core::json::to_compact({{"Episodes", core::Json::array({{{"Title", s ? s->label : "?"},
                                                                   {"Episode", "2"},
                                                                   {"Released", "N/A"}}})}}));
    });
    for (const auto& [base, shows] : listings()) {
      for (const auto& s : shows) {
        const std::string episodes = core::json::to_compact(
            core::Json::array({{{"season", 1}, {"number", 2}, {"name", s.label}}}));
        tvmaze_.on("GET", "/shows/" + std::to_string(s.id) + "/episodes",
                   HttpDouble::Reply::json(200, episodes));
        tmdb_.on("GET", "/3/tv/" + std::to_string(s.id) + "/season/1",
                 HttpDouble::Reply::json(
                     200, core::json::to_compact(
                              {{"episodes", core::Json::array(
                                                {{{"episode_number", 2}, {"name", s.label}}})}})));
      }
    }
  }

  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  HttpDouble tmdb_, tvmaze_, omdb_;
  bool records_down_ = false;
};

// The title records `d` was asked for, by IMDb id, in order.
std::vector<std::string> records_read(const HttpDouble& d) {
  std::vector<std::string> ids;
  for (const auto& r : d.requests()) {
    if (r.target.find("i=") != std::string::npos && r.target.find("Season=") == std::string::npos)
      ids.push_back(
          r.target.substr(r.target.find("i=") + 2, r.target.find('&') - r.target.find("i=") - 2));
  }
  return ids;
}

TEST_F(SameNamedShows, TheYearOrCountryAtTheEndPicksTheShow) {
  // Unpaced: this test asks TVmaze more often than its limit allows in ten seconds.
  const AnyTvClient tmdb(web::tmdb::TmdbClient("tok", tmdb_.url() + "/3", {}, nullptr));
  const AnyTvClient tvmaze(web::tvmaze::TvmazeClient(tvmaze_.url(), {}, nullptr));
  const AnyTvClient omdb(web::omdb::OmdbClient("key", omdb_.url()));
  struct Case {
    std::string name;
    std::vector<const AnyTvClient*> clients;
    std::string episode;  // the label of the show whose season came back
    std::string series;
  };
  const std::vector<Case> cases{
      {"The Flash 1990", {&tmdb, &tvmaze}, "flash-1990", "The Flash"},
      {"The Flash 2014", {&tmdb, &tvmaze}, "flash-2014", "The Flash"},
      {"The Flash", {&tmdb, &tvmaze, &omdb}, "flash-2014", "The Flash"},  // the first of equals
      {"The Office US", {&tmdb, &tvmaze}, "office-us", "The Office"},
      {"The Office (US)", {&tmdb, &tvmaze}, "office-us", "The Office"},
      {"The Office UK", {&tmdb, &tvmaze}, "office-uk", "The Office"},
      {"The Office GB", {&tmdb, &tvmaze}, "office-uk", "The Office"},
      {"Doctor Who 2005", {&tmdb, &tvmaze, &omdb}, "who-2005", "Doctor Who"},
      {"Doctor Who (2005)", {&tmdb, &tvmaze, &omdb}, "who-2005", "Doctor Who"},
      // A tail that matches neither show: the best candidate, as without it.
      {"Doctor Who 1999", {&tmdb, &tvmaze, &omdb}, "who-1963", "Doctor Who"},
      {"The Office CA", {&tmdb, &tvmaze}, "office-uk", "The Office"},
      {"Shameless UK", {&tmdb, &tvmaze}, "shameless-uk", "Shameless"},
      // The shortened search finds nothing that qualifies: the whole name as before.
      {"Blade Runner 2049", {&tmdb, &omdb}, "blade-runner", "Blade Runner 2049"},
  };
  for (const auto& c : cases) {
    for (const AnyTvClient* client : c.clients) {
      SCOPED_TRACE(c.name + " on " + std::string(client->source_name()));
      const auto got = client->fetch_season(c.name, 1);
      ASSERT_OK(got);
      EXPECT_EQ(got->series_name, c.series);
      ASSERT_EQ(got->episodes.size(), 1u);
      EXPECT_EQ(got->episodes[0].title, c.episode);
    }
  }
}

// OMDb's hits say nothing of a country, and its search lists the American show first: the
// title records of the best-scoring candidates (three at most) tell, and the first that names
// the country is taken. When none does, or none can be read, nothing is taken: the file keeps
// what its name says rather than get the other show's titles.
TEST_F(SameNamedShows, OmdbTakesTheShowWhoseTitleRecordNamesTheCountry) {
  const AnyTvClient omdb(web::omdb::OmdbClient("key", omdb_.url()));
  struct Case {
    std::string name;
    bool records_down;
    std::string episode;  // the label of the show whose season came back, or the error text
    std::vector<std::string> records;  // the title records read
  };
  const std::vector<Case> cases{
      {"The Office UK", false, "office-uk", {"tt0386676", "tt0290978"}},
      {"The Office (UK)", false, "office-uk", {"tt0386676", "tt0290978"}},
      {"The Office GB", false, "office-uk", {"tt0386676", "tt0290978"}},
      {"The Office US", false, "office-us", {"tt0386676"}},
      {"Shameless CA", false, "shameless-ca", {"tt1586680", "tt9000001"}},  // "USA, Canada"
      // Neither show is Canadian: the American one listed first is not taken for it.
      {"The Office CA", false, "no OMDb match for \"The Office CA\"", {"tt0386676", "tt0290978"}},
      // Three records at most: the British show listed fourth is not reached.
      {"Shameless UK",
       false,
       "no OMDb match for \"Shameless UK\"",
       {"tt1586680", "tt9000001", "tt9000002"}},
      {"The Office UK",
       true,
       "OMDb API error (status 503): records are resting",
       {"tt0386676", "tt0290978"}},
      // A year tail keeps its rule (the year of the search hit); a name without a tail reads no
      // record.
      {"Doctor Who 2005", false, "who-2005", {}},
      {"The Office", false, "office-us", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.records_down ? " (records down)" : ""));
    records_down_ = c.records_down;
    omdb_.clear_requests();
    const auto got = omdb.fetch_season(c.name, 1);
    if (got) {
      ASSERT_EQ(got->episodes.size(), 1u);
      EXPECT_EQ(got->episodes[0].title, c.episode);
    } else {
      EXPECT_EQ(got.error(), c.episode);
    }
    EXPECT_EQ(records_read(omdb_), c.records);
  }
}

// One batch asks each question once: the British and the American show of one name are found
// by one search, each title record is read once, and each season once.
TEST_F(SameNamedShows, ABatchAsksEachQuestionOnce) {
  const AnyTvClient omdb(web::omdb::OmdbClient("key", omdb_.url()));
  SeriesMemo memo;
  for (const std::string name :
       {"The Office UK", "The Office US", "The Office UK", "The Office (UK)"}) {
    SCOPED_TRACE(name);
    ASSERT_OK(omdb.fetch_season(name, 1, &memo));
  }
  std::vector<std::string> targets;
  for (const auto& r : omdb_.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/?s=The+Office&type=series&apikey=key", "/?i=tt0386676&apikey=key",
                         "/?i=tt0290978&apikey=key", "/?i=tt0290978&Season=1&apikey=key",
                         "/?i=tt0386676&Season=1&apikey=key"}));
}

// Only a year (19xx, 20xx) or one of the country tags, after at least one other word, is a
// tail: other names are searched whole, exactly as given.
TEST_F(SameNamedShows, OtherNamesAreSearchedWhole) {
  const AnyTvClient tmdb(web::tmdb::TmdbClient("tok", tmdb_.url() + "/3"));
  for (const std::string name : {"1990", "US", "The Flash 1890", "The Flash us", "The Flash 19901",
                                 "The Flash [US]", "The Flash FR"}) {
    SCOPED_TRACE(name);
    tmdb_.clear_requests();
    EXPECT_FALSE(tmdb.fetch_season(name, 1).has_value());
    const auto seen = tmdb_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/3/search/tv" + web::query_string({{"query", name}}));
  }
}

}  // namespace
}  // namespace ot::app::metadata
