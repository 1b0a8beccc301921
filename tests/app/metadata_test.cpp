// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/metadata.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/similarity.h"
#include "support/expected.h"
#include "support/fake_app.h"
#include "support/http_double.h"
#include "support/sandbox.h"

namespace ot::app::metadata {
namespace {

using test::HttpDouble;
namespace web = core::web;

// Checks how a title and season, or a movie title and year, turn into a metadata result, by
// running real TMDB, TVmaze and OMDb clients against a local HTTP double. A test registers canned
// replies on the double, wraps a client pointed at its address, makes a lookup, then compares both
// the value or error text and the requests the double recorded. Replies stay registered within a
// test, and later steps rely on a new registration for the same path taking over. The builder
// tests at the end use a settings file instead and look at which source gets chosen.
std::string json_text(const core::Json& j) {
  return core::json::to_compact(j);
}

class MetadataTest : public ::testing::Test {
 protected:
  // Declared ahead of d_, so these variables are dealt with before the double exists and restored
  // after it is gone. A proxy setting inherited from the developer's shell could otherwise send
  // requests meant for the double elsewhere.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  HttpDouble d_;

  // TVmaze imitation: the search answers shows 1, 2, … named as given; the episodes of show n
  // are one episode titled "episode of <name>".
  AnyTvClient tvmaze_with_shows(const std::vector<std::string>& names) {
    core::Json hits = core::Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The score is the same for all shows, so a test that expects a particular one proves the
      // choice comes from comparing names. The id i + 1 must match the number in the episodes path
      // below.
      hits.push_back(
          {{"score", 0.5}, {"show", {{"id", i + 1}, {"name", names[i]}, {"type", "Scripted"}}}});
      d_.on("GET", "/shows/" + std::to_string(i + 1) + "/episodes",
            HttpDouble::Reply::json(
                200, json_text(core::Json::array(
                         {{{"season", 1}, {"number", 1}, {"name", "episode of " + names[i]}}}))));
    }
    d_.on("GET", "/search/shows", HttpDouble::Reply::json(200, json_text(hits)));
    return AnyTvClient(web::tvmaze::TvmazeClient(d_.url()));
  }
};

TEST_F(MetadataTest, FetchSeasonSearchesPicksAndFetches) {
  d_.on("GET", "/3/search/tv",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_tv.json")));
  d_.on("GET", "/3/tv/2316/season/1",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_season.json")));
  const AnyTvClient client(web::tmdb::TmdbClient("tok", d_.url() + "/3"));
  EXPECT_EQ(client.source_name(), "TMDB");

  // Compared as passed, answered as the service writes it; of two equal scores the first wins.
  EXPECT_VALUE(client.fetch_season("the office", 1),
               (SeasonResult{"The Office",
                             {{"Pilot", "2005-03-24", 1},
                              {"Diversity Day", "2005-03-29", 2},
                              {"Health Care", std::nullopt, 3}}}));
  const auto seen = d_.requests();
  // Exactly one search and one season request; the assertion also stops the test before seen is
  // indexed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/3/search/tv?query=the+office");
  EXPECT_EQ(seen[1].target, "/3/tv/2316/season/1");
}

TEST_F(MetadataTest, BestCandidateRule) {
  // Scores against the query, by construction of the bigrams.
  const std::string query = "abcdefghij";
  // The score is twice the shared bigrams over the bigrams of both strings; the query has 9. s05
  // shares 4 of its 7: 8/16 = 0.5. s07a and s07b share 7 of 11: 14/20 = 0.7. s02 shares its only
  // one: 2/10 = 0.2. s034 shares 5 of 20: 10/29, about 0.345. s035 shares 7 of 31: 14/40 = 0.35.
  // The reversed alphabet tails add length without adding a match.
  const std::string s05 = "abcdexyz", s07a = "abcdefghxyzw", s07b = "abcdefghqrst", s02 = "ab",
                    s034 = "abcdefzyxwvutsrqponml", s035 = "abcdefghzyxwvutsrqponmlkjihgfedc";
  // These assertions guard the table below: if the similarity measure changes, the test stops here
  // instead of reporting misleading failures about the choice.
  ASSERT_EQ(core::title_similarity(query, s05), 0.5);
  ASSERT_EQ(core::title_similarity(query, s07a), 0.7);
  ASSERT_EQ(core::title_similarity(query, s07b), 0.7);
  ASSERT_EQ(core::title_similarity(query, s02), 0.2);
  ASSERT_LT(core::title_similarity(query, s034), 0.35);
  ASSERT_GT(core::title_similarity(query, s034), 0.34);
  ASSERT_EQ(core::title_similarity(query, s035), 0.35);

  struct Case {
    std::string_view name;
    std::vector<std::string> candidates;
    std::optional<std::string> chosen;
  };
  // Together the rows pin the rule: a candidate needs at least 0.35, and a later one replaces the
  // best so far only when strictly higher. In the first row 0.5 gives way to 0.7, and the second
  // 0.7 changes nothing.
  const Case cases[] = {
      {"highest score, earlier on a tie", {s05, s07a, s07b}, s07a},
      {"later strictly better replaces", {s035, s05}, s05},
      {"none good enough", {s02, s034}, std::nullopt},
      {"exactly the threshold", {s035}, s035},
      {"no candidates", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The double is shared by all cases, so its record is emptied to let the counts below start
    // from zero.
    d_.clear_requests();
    const auto client = tvmaze_with_shows(c.candidates);
    const auto got = client.fetch_season(query, 1);
    if (c.chosen) {
      // The episode title carries the show's name, so this also proves that the episodes were
      // requested for the chosen show and not for another candidate. The replies hold no air date,
      // which comes out as nullopt.
      EXPECT_VALUE(got, (SeasonResult{*c.chosen, {{"episode of " + *c.chosen, std::nullopt, 1}}}));
      EXPECT_EQ(d_.request_count(), 2u);
    } else {
      EXPECT_ERR_TEXT(got, "no TVmaze match for \"abcdefghij\"");
      EXPECT_EQ(d_.request_count(), 1u);  // no season request without a match
    }
  }
}

TEST_F(MetadataTest, FetchSeasonTexts) {
  const auto client = tvmaze_with_shows({});
  EXPECT_ERR_TEXT(client.fetch_season("  Foo ", 1),
                  "no TVmaze match for \"  Foo \"");  // quoted as passed
  // The search text is not trimmed either: two leading spaces and one trailing become "++" and
  // "+".
  EXPECT_EQ(d_.requests().back().target, "/search/shows?q=++Foo+");

  // A season request that fails after a match gives its error alone.
  d_.on("GET", "/3/search/tv",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_tv.json")));
  d_.on(
      "GET", "/3/tv/2316/season/99",
      HttpDouble::Reply::json(
          404,
          R"({"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})"));
  // Shares the double with the TVmaze client; the "/3" prefix keeps their paths apart.
  const AnyTvClient tmdb(web::tmdb::TmdbClient("tok", d_.url() + "/3"));
  EXPECT_ERR_TEXT(
      tmdb.fetch_season("The Office", 99),
      R"(TMDB API error (status 404): {"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})");
  // So does a failed search.
  d_.on("GET", "/3/search/tv", HttpDouble::Reply::json(200, R"({"results":null})"));
  // The status is 200, but null in place of the result list cannot be decoded, and that is
  // reported as a network error rather than as no match.
  EXPECT_ERR_TEXT(tmdb.fetch_season("The Office", 1),
                  "network error talking to TMDB: error decoding response body");

  // An empty season is a success.
  d_.on("GET", "/3/search/tv",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_tv.json")));
  // The search reply had to be put back first, since the broken one was still registered. Season 0
  // is requested like any other number.
  d_.on("GET", "/3/tv/95396/season/0", HttpDouble::Reply::json(200, R"({"episodes":[]})"));
  EXPECT_VALUE(tmdb.fetch_season("Severance", 0), (SeasonResult{"Severance", {}}));
}

TEST_F(MetadataTest, FetchSeasonFromOmdbAsksForTheSeasonById) {
  // OMDb search and season requests share the path "/", so one handler tells them apart by the "s"
  // parameter, which only the search sends.
  d_.on("GET", "/", [](const httplib::Request& req) {
    if (req.has_param("s"))
      return HttpDouble::Reply::json(200, test::web_fixture("omdb_search_series.json"));
    return HttpDouble::Reply::json(200, test::web_fixture("omdb_season.json"));
  });
  const AnyTvClient client(web::omdb::OmdbClient("key", d_.url()));
  EXPECT_EQ(client.source_name(), "OMDb");
  const auto got = client.fetch_season("The Office", 1);
  ASSERT_OK(got);
  EXPECT_EQ(got->series_name, "The Office");
  EXPECT_EQ(got->episodes.size(), 3u);
  EXPECT_EQ(d_.requests().back().target, "/?i=tt0386676&Season=1&apikey=key");
  // The handler gives this search the same series list as before, so the error comes from no title
  // being similar enough, not from an empty list.
  EXPECT_ERR_TEXT(AnyTvClient(web::omdb::OmdbClient("key", d_.url())).fetch_season("Zzyzx Road", 1),
                  "no OMDb match for \"Zzyzx Road\"");
}

TEST_F(MetadataTest, LookupMovieOnTmdb) {
  d_.on("GET", "/3/search/movie",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_movie.json")));
  const AnyMovieClient client(web::tmdb::TmdbClient("tok", d_.url() + "/3"));
  EXPECT_EQ(client.source_name(), "TMDB");
  // The date comes straight from the search reply; unlike OMDb, no detail request follows, as the
  // count of three for three lookups confirms below.
  EXPECT_VALUE(client.lookup_movie("The Matrix", 1999), (MovieMatch{"The Matrix", "1999-03-31"}));
  EXPECT_EQ(d_.requests().back().target,
            "/3/search/movie?query=The+Matrix&primary_release_year=1999");
  // An empty release date stays empty; without a year none is sent.
  EXPECT_VALUE(client.lookup_movie("the matrix revisited", std::nullopt),
               (MovieMatch{"The Matrix Revisited", ""}));
  EXPECT_EQ(d_.requests().back().target, "/3/search/movie?query=the+matrix+revisited");
  // For movies no match is a success holding an empty optional, whereas fetch_season reports it as
  // an error.
  EXPECT_VALUE(client.lookup_movie("Casablanca", std::nullopt), std::optional<MovieMatch>());
  EXPECT_EQ(d_.request_count(), 3u);

  d_.on("GET", "/3/search/movie",
        HttpDouble::Reply::json(401, test::web_fixture("tmdb_error_401.json")));
  EXPECT_ERR_TEXT(client.lookup_movie("The Matrix", std::nullopt),
                  "TMDB API error (status 401): " + test::web_fixture("tmdb_error_401.json"));
}

TEST_F(MetadataTest, LookupMovieOnOmdbAsksForTheDetails) {
  // The handler captures both variables by reference, so assigning them between lookups changes
  // the next detail reply without registering it again.
  std::string released = "31 Mar 1999";
  int detail_status = 200;
  d_.on("GET", "/", [&](const httplib::Request& req) {
    if (req.has_param("s"))
      return HttpDouble::Reply::json(200, test::web_fixture("omdb_search_movie.json"));
    return HttpDouble::Reply::json(detail_status,
                                   json_text({{"Title", "x"}, {"Released", released}}));
  });
  const AnyMovieClient client(web::omdb::OmdbClient("key", d_.url()));
  EXPECT_EQ(client.source_name(), "OMDb");

  // OMDb's "31 Mar 1999" is rewritten as "1999-03-31". The title is the one from the search: the
  // detail reply says "x", which must not show up.
  EXPECT_VALUE(client.lookup_movie("The Matrix", 1999), (MovieMatch{"The Matrix", "1999-03-31"}));
  auto seen = d_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/?s=The+Matrix&type=movie&y=1999&apikey=key");
  EXPECT_EQ(seen[1].target, "/?i=tt0133093&apikey=key");  // the year is not sent again

  // "N/A" means no date and becomes nullopt, unlike TMDB's empty date, which is kept as an empty
  // string.
  released = "N/A";
  EXPECT_VALUE(client.lookup_movie("The Matrix", std::nullopt),
               (MovieMatch{"The Matrix", std::nullopt}));

  // A match whose detail request fails is a failure, not a match without a date.
  detail_status = 500;
  // released still holds "N/A" from the step above, which is why it appears in the quoted body.
  EXPECT_ERR_TEXT(client.lookup_movie("The Matrix", std::nullopt),
                  R"(OMDb API error (status 500): {"Title":"x","Released":"N/A"})");

  // No match: no detail request.
  d_.clear_requests();
  EXPECT_VALUE(client.lookup_movie("Casablanca", std::nullopt), std::optional<MovieMatch>());
  EXPECT_EQ(d_.request_count(), 1u);
}

// The builders read settings.json from the application's configuration folder.
TEST(MetadataBuilders, ChooseTheSourceAndItsCredential) {
  struct Case {
    std::string_view name;
    std::optional<core::Json> settings;                          // nullopt: no settings file
    // Both alternatives have the same type, so a value can only be made and read by index; ok and
    // err below do the making.
    std::variant<std::string_view, std::string_view> tv, movie;  // index 0: source name, 1: error
  };
  using V = std::variant<std::string_view, std::string_view>;
  const auto ok = [](std::string_view s) { return V(std::in_place_index<0>, s); };
  const auto err = [](std::string_view s) { return V(std::in_place_index<1>, s); };
  // The TV and movie sources are chosen independently and both fall back to TMDB when unset. A
  // missing credential matters only to the source that needs it: with "tvmaze" and no token, TV
  // works while movies fail. A token of only whitespace counts as missing.
  const Case cases[] = {
      {"no settings at all", std::nullopt, err(kNoTmdbToken), err(kNoTmdbToken)},
      {"tvmaze needs nothing", core::Json{{"tv_metadata_source", "tvmaze"}}, ok("TVmaze"),
       err(kNoTmdbToken)},
      {"blank token", core::Json{{"tmdb_token", " \t "}}, err(kNoTmdbToken), err(kNoTmdbToken)},
      {"token", core::Json{{"tmdb_token", "t"}}, ok("TMDB"), ok("TMDB")},
      {"omdb with only a TMDB token",
       core::Json{{"tmdb_token", "t"}, {"tv_metadata_source", "omdb"}}, err(kNoOmdbKey),
       ok("TMDB")},
      {"movies from omdb need no token",
       core::Json{{"omdb_api_key", "k"},
                  {"tv_metadata_source", "omdb"},
                  {"movie_metadata_source", "omdb"}},
       ok("OMDb"), ok("OMDb")},
      {"omdb movies without key",
       core::Json{{"tmdb_token", "t"}, {"movie_metadata_source", "omdb"}}, ok("TMDB"),
       err(kNoOmdbKey)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's settings.json from reaching the next. It is
    // declared before the app handle and so outlives it.
    test::Sandbox sandbox;
    if (c.settings) sandbox.write("settings.json", core::json::to_pretty(*c.settings));
    const test::FakeAppHandle app(sandbox.root());
    const auto tv = build_tv_client(app);
    if (c.tv.index() == 0) {
      ASSERT_OK(tv);
      EXPECT_EQ(tv->source_name(), std::get<0>(c.tv));
    } else {
      EXPECT_ERR_TEXT(tv, std::string(std::get<1>(c.tv)));
    }
    const auto movie = build_movie_client(app);
    if (c.movie.index() == 0) {
      ASSERT_OK(movie);
      EXPECT_EQ(movie->source_name(), std::get<0>(c.movie));
    } else {
      EXPECT_ERR_TEXT(movie, std::string(std::get<1>(c.movie)));
    }
  }
}

TEST(MetadataBuilders, TextsNameTheSettingsDialog) {
  // The tests above compare against the constants themselves and would not notice a changed
  // wording; this one pins the text. The dash is written as escaped UTF-8 bytes, so the check does
  // not depend on the source file's encoding.
  EXPECT_EQ(kNoTmdbToken,
            "No TMDB API token configured \xE2\x80\x94 open Fetch Data Settings to add one.");
  EXPECT_EQ(kNoOmdbKey,
            "No OMDb API key configured \xE2\x80\x94 open Fetch Data Settings to add one.");
}

}  // namespace
}  // namespace ot::app::metadata
