// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/metadata_batch.h"

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "core/text.h"
#include "core/web/pacer.h"
#include "online_fixture.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/rate_limit.h"

namespace ot::commands::metadata_batch {
namespace {

using core::Json;
using test::HttpDouble;

// Runs batches of TV and movie queries against a local HTTP double and checks two things together:
// the results, compared position by position with the queries, and the requests that reached the
// double. Some tests hand run_fetch or run_movie_fetch a client built on the spot; others store
// settings first and go through fetch_metadata, fetch_movie_metadata or the dispatcher, which pick
// the client from them. The fixture points the services at its double and registers one show
// before a test body runs. Routes and settings have to be in place before the call under test, and
// the request log keeps growing until clear_requests, so a second count needs a clear first.
struct Episode {
  int season;
  int number;
  std::string name;
  std::optional<std::string> airdate;
};

// A TVmaze stand-in: the shows it knows by name (the search answers every show whose name
// contains the query, case-insensitively, like a fuzzy search would) and their episodes.
class TvmazeShows {
 public:
  // The search handler keeps this and reads names_ when a request comes in, so shows added after
  // construction are found. It also means the object has to stay at its address for as long as the
  // double may answer searches.
  explicit TvmazeShows(HttpDouble& d) : d_(d) {
    d_.on("GET", "/search/shows", [this](const httplib::Request& req) {
      // Lowercasing here and trimming below let "the office" and "The Office " both reach "The
      // Office". Tests can then vary the query text and still land on the same show id, which
      // separates the batch's own keys from the service's matching.
      const std::string q = lower(req.get_param_value("q"));
      Json hits = Json::array();
      // The map is walked in id order, so several matching shows are listed from the lowest id up.
      // A query that is blank after trimming is contained in any name and would match all of them.
      for (const auto& [id, name] : names_) {
        if (lower(name).find(core::text::trim(q)) != std::string::npos) {
          hits.push_back({{"score", 0.9}, {"show", {{"id", id}, {"name", name}}}});
        }
      }
      return HttpDouble::Reply::json(200, core::json::to_compact(hits));
    });
  }

  // Adding an id again overwrites its name and registers its episode route again. The list is
  // turned into text here, so later changes to the caller's vector have no effect on the reply.
  void add(int id, const std::string& name, const std::vector<Episode>& episodes) {
    names_[id] = name;
    Json list = Json::array();
    for (const auto& e : episodes) {
      // An episode without an airdate is sent as JSON null, while an empty string stays an empty
      // string. The two come back as different results, std::nullopt and "", and the first test
      // expects both.
      list.push_back({{"season", e.season},
                      {"number", e.number},
                      {"name", e.name},
                      {"airdate", core::json::or_null(e.airdate)}});
    }
    // One route carries all seasons of the show, as there is no season in the path. Picking the
    // season and number out of the list is left to the code under test.
    d_.on("GET", "/shows/" + std::to_string(id) + "/episodes",
          HttpDouble::Reply::json(200, core::json::to_compact(list)));
  }

 private:
  static std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for bytes above 127, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  HttpDouble& d_;
  std::map<int, std::string> names_;
};

// Lists path and query string in the order of arrival, so comparing the whole vector checks the
// number of requests, their order and the encoding (a space becomes "+") at once.
std::vector<std::string> targets(const HttpDouble& d) {
  std::vector<std::string> out;
  for (const auto& r : d.requests()) out.push_back(r.target);
  return out;
}

class MetadataBatchTest : public test::OnlineTest {
 protected:
  // Members are built before this body runs, so d_ already has a URL and shows_ has its search
  // route. Only three endpoints are changed on top of current(); the others keep what the base
  // fixture gave them.
  MetadataBatchTest() {
    auto e = current();
    e.tmdb = d_.url() + "/3";
    e.omdb = d_.url();
    e.tvmaze = d_.url();
    point(e);
    // The list is deliberately uneven: 1x02 appears twice with different titles, 2x01 stands
    // between two episodes of season 1, and the airdates cover a date, a missing value and an
    // empty string. Changing an entry changes the expected results of several tests below.
    shows_.add(1, "The Office",
               {{1, 1, "Pilot", "2005-03-24"},
                {1, 2, "Diversity Day", std::nullopt},
                {1, 2, "Diversity Day (second listing)", "2099-01-01"},
                {2, 1, "The Dundies", "2005-09-20"},
                {1, 3, "Health Care", ""}});
  }

  // Goes straight to the double's URL and takes nothing from stored settings, so tests using it
  // depend on run_fetch alone.
  AnyTvClient tvmaze() const { return AnyTvClient(core::web::tvmaze::TvmazeClient(d_.url())); }
  void use_tv_source(app::TvMetadataSource source,
                     std::optional<std::string> tmdb_token = std::nullopt,
                     std::optional<std::string> omdb_key = std::nullopt) {
    // Starts from a default StoredSettings, so the call replaces the whole set: a token or key
    // stored earlier is gone unless passed again, and the movie source returns to its default.
    app::settings::StoredSettings s;
    s.tv_metadata_source = source;
    s.tmdb_token = std::move(tmdb_token);
    s.omdb_api_key = std::move(omdb_key);
    store(s);
  }

  // d_ must stay declared before shows_, because members are initialised in declaration order and
  // shows_ registers its search route on d_ while being constructed.
  HttpDouble d_;
  TvmazeShows shows_{d_};
};

TEST_F(MetadataBatchTest, OneSearchAndOneSeasonRequestPerSeasonAndAResultPerQuery) {
  // Five queries with one shared text cost two requests. Episode 9 is missing from a show that was
  // found, which gives NotFound and not a failure, and the repeated id "a" shows that results
  // follow positions and are not merged by id.
  const auto results = run_fetch(tvmaze(), {{"a", "The Office", 1, 1},
                                            {"b", "The Office", 1, 2},
                                            {"c", "The Office", 1, 9},
                                            {"d", "The Office", 1, 3},
                                            {"a", "The Office", 1, 1}});
  const std::vector<FetchResult> expected{
      {"a", EpisodeFound{"The Office", "Pilot", "2005-03-24"}},
      {"b", EpisodeFound{"The Office", "Diversity Day",
                         std::nullopt}},  // the first listing of the number
      {"c", NotFound{}},
      {"d", EpisodeFound{"The Office", "Health Care", ""}},
      {"a", EpisodeFound{"The Office", "Pilot", "2005-03-24"}},  // same id again: answered again
  };
  EXPECT_EQ(results, expected);
  EXPECT_EQ(targets(d_),
            (std::vector<std::string>{"/search/shows?q=The+Office", "/shows/1/episodes"}));
}

TEST_F(MetadataBatchTest, KeysAreTheQueryByteForByteAndTheSeason) {
  // Three spellings of one name give three searches, since neither case nor the trailing space is
  // folded in the key. All three lead to show id 1, so its list is fetched once: four requests for
  // five queries. Folding the key would leave one search and break the expected targets.
  const auto results = run_fetch(tvmaze(), {{"1", "The Office", 1, 1},
                                            {"2", "the office", 1, 1},
                                            {"3", "The Office ", 1, 1},
                                            {"4", "The Office", 2, 1},
                                            {"5", "the office", 1, 2}});
  // Stops the test on a wrong size, because results[3] is indexed further down.
  ASSERT_EQ(results.size(), 5u);
  for (const auto& r : results) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(std::holds_alternative<EpisodeFound>(r.outcome));
  }
  // Query "4" differs from "1" only in its season, so this title proves that the season picks the
  // episode even though both are answered from the same list.
  EXPECT_EQ(std::get<EpisodeFound>(results[3].outcome).episode_title, "The Dundies");
  // Each query text is searched once for all its seasons, and the show's whole episode list
  // (every season in one reply) is fetched once.
  EXPECT_EQ(targets(d_), (std::vector<std::string>{
                             "/search/shows?q=The+Office", "/shows/1/episodes",
                             "/search/shows?q=the+office", "/search/shows?q=The+Office+"}));
}

// TVmaze answers 20 requests in any 10 s and refuses the rest. A batch of 34 files of three
// shows with four seasons each asks each show's search and whole episode list once: six
// requests, none refused, every file found.
TEST_F(MetadataBatchTest, ABatchOfManySeasonsStaysWithinTheServicesRateLimit) {
  HttpDouble limited;
  // The arguments are the number of requests, the window, the length of one second and whether
  // refusals carry Retry-After. One limit object guards the search and the episode routes, so both
  // kinds of request draw on the same allowance of 20.
  test::RateLimit limit(20, std::chrono::seconds(10), std::chrono::seconds(1), false);
  const std::vector<std::string> names{"Alpha Show", "Bravo Show", "Charlie Show"};
  limited.on("GET", "/search/shows", limit.guard([&](const httplib::Request& req) {
    Json hits = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Names are compared whole here, unlike in TvmazeShows, so a search returns at most the one
      // show asked for. Ids are the index plus one, and the episode routes below have to use the
      // same numbering.
      if (names[i] == req.get_param_value("q"))
        hits.push_back({{"score", 0.9}, {"show", {{"id", i + 1}, {"name", names[i]}}}});
    }
    return HttpDouble::Reply::json(200, core::json::to_compact(hits));
  }));
  std::vector<FetchQuery> queries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Json list = Json::array();
    for (int season = 1; season <= 4; ++season)
      for (int number = 1; number <= 3; ++number)
        list.push_back(
            {{"season", season},
             {"number", number},
             {"name", names[i] + " " + std::to_string(season) + "x" + std::to_string(number)}});
    // The handler takes list by value because the variable ends with this pass of the loop, while
    // the handler is called later, when the batch runs.
    limited.on("GET", "/shows/" + std::to_string(i + 1) + "/episodes",
               limit.guard([list](const httplib::Request&) {
                 return HttpDouble::Reply::json(200, core::json::to_compact(list));
               }));
  }
  for (int file = 0; file < 34; ++file) {
    // File 5 asks for names[2], season 2, episode 3, so its title must be "Charlie Show 2x3".
    // Since 3 and 4 share no factor, files 0 to 11 already cover all twelve pairs of show and
    // season, and the remaining files repeat them.
    const std::size_t show = static_cast<std::size_t>(file) % names.size();
    queries.push_back({std::to_string(file), names[show], file % 4 + 1, file % 3 + 1});
  }

  const auto results =
      run_fetch(AnyTvClient(core::web::tvmaze::TvmazeClient(limited.url())), queries);
  ASSERT_EQ(results.size(), 34u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& q = queries[i];
    // The double's episodes have no airdate field at all, and that is expected as std::nullopt,
    // the same as an explicit null.
    EXPECT_EQ(results[i].outcome,
              FetchOutcome(EpisodeFound{
                  q.series_query,
                  q.series_query + " " + std::to_string(q.season) + "x" + std::to_string(q.episode),
                  std::nullopt}));
  }
  EXPECT_EQ(limited.request_count(), 6u);
  EXPECT_EQ(limit.refused(), 0u);
}

// A library of 60 shows (120 requests: each show's search and episode list) through TVmaze's
// rolling limit, with and without Retry-After on its refusals. The client paces itself to the
// limit, so every file gets its title and the service refuses nothing. The limit's clock runs
// faster here: one of its seconds is kSecond, and the window given to the pacer with it.
TEST_F(MetadataBatchTest, ALibraryOfManyShowsGetsEveryTitleWithinTheRollingLimit) {
  using namespace std::chrono_literals;
  // With 25 ms as a second the window is 250 ms. 120 requests at 20 per window need at least five
  // waits, about 1.25 s for a pass, where real seconds would take about 50 s.
  constexpr auto kSecond = 25ms;
  constexpr auto kWindow = 10 * kSecond;
  constexpr int kShows = 60;
  const auto name = [](int show) { return "Show Number " + std::to_string(show); };
  // The double, the limit and the pacer are made anew in each pass, so requests counted in the
  // first pass use up none of the second one's allowance.
  for (const bool retry_after : {false, true}) {
    SCOPED_TRACE(retry_after ? "with Retry-After" : "without Retry-After");
    HttpDouble limited;
    test::RateLimit limit(20, kWindow, kSecond, retry_after);
    limited.on("GET", "/search/shows", limit.guard([&](const httplib::Request& req) {
      Json hits = Json::array();
      for (int show = 0; show < kShows; ++show) {
        // The comparison has to be exact: "Show Number 1" is also the beginning of "Show Number
        // 10", and a substring match would return several shows.
        if (name(show) == req.get_param_value("q"))
          hits.push_back({{"score", 0.9}, {"show", {{"id", show + 1}, {"name", name(show)}}}});
      }
      return HttpDouble::Reply::json(200, core::json::to_compact(hits));
    }));
    // Files and episode lists are built in one loop so that they agree: show 3, episode 2 becomes
    // the item "3-2" and the title "Show Number 3/2". Two files per show make 120 items.
    Json items = Json::array();
    for (int show = 0; show < kShows; ++show) {
      Json list = Json::array();
      for (int number = 1; number <= 2; ++number) {
        list.push_back({{"season", 1},
                        {"number", number},
                        {"name", name(show) + "/" + std::to_string(number)}});
        items.push_back({{"id", std::to_string(show) + "-" + std::to_string(number)},
                         {"seriesQuery", name(show)},
                         {"season", 1},
                         {"episode", number}});
      }
      limited.on("GET", "/shows/" + std::to_string(show + 1) + "/episodes",
                 limit.guard([list](const httplib::Request&) {
                   return HttpDouble::Reply::json(200, core::json::to_compact(list));
                 }));
    }
    auto e = current();
    e.tvmaze = limited.url();
    point(e);
    // The client's retry second and the pacer's window must be on the limit's scale before the
    // batch runs. A pacer with a shorter window than the limit would let requests through too
    // early and get them refused; one with ten real seconds would only make the test slow.
    app_.services().http.retry_second = kSecond;
    app_.services().pacers.tvmaze =
        std::make_shared<core::web::RequestPacer>(core::web::PaceLimit{20, kWindow});
    use_tv_source(app::TvMetadataSource::Tvmaze);

    const test::Outcome got = answer("fetch_metadata", {{"items", items}});
    ASSERT_TRUE(got.ok) << got.text;
    const Json results = Json::parse(got.text);
    ASSERT_EQ(results.size(), items.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      const Json& outcome = results[i]["outcome"];
      ASSERT_EQ(outcome["status"], "found") << outcome.dump();
      // The expected title is rebuilt from the item at the same index, so a result in the wrong
      // position fails even if its own content is valid.
      EXPECT_EQ(outcome["episodeTitle"], items[i]["seriesQuery"].get<std::string>() + "/" +
                                             std::to_string(items[i]["episode"].get<int>()));
    }
    // 60 searches and 60 lists make 120. A request sent twice would raise the count, so this
    // together with zero refusals shows that the titles came from pacing and not from retries.
    EXPECT_EQ(limited.request_count(), 2u * kShows);
    EXPECT_EQ(limit.refused(), 0u);
  }
}

TEST_F(MetadataBatchTest, AFailureIsKeptForTheRestOfTheBatchOnly) {
  // Registering the path again takes the place of the fixture's episode list; the search still
  // works, so the failure happens at the second step of the lookup.
  d_.on("GET", "/shows/1/episodes", HttpDouble::Reply::json(503, "try later"));
  // A series not found is not searched again for another season.
  const std::vector<FetchQuery> queries{{"x", "The Office", 1, 1},
                                        {"y", "Nothing Like It", 1, 1},
                                        {"z", "The Office", 1, 2},
                                        {"w", "Nothing Like It", 1, 5},
                                        {"v", "Nothing Like It", 2, 1}};
  // The failure text carries the status and the reply's body. A series that the search does not
  // know is a failure too, with its own text, whereas NotFound is left for a missing episode of a
  // known series.
  const std::string down = "TVmaze API error (status 503): try later";
  const std::string no_match = "no TVmaze match for \"Nothing Like It\"";
  const std::vector<FetchResult> expected{{"x", Failed{down}},
                                          {"y", Failed{no_match}},
                                          {"z", Failed{down}},
                                          {"w", Failed{no_match}},
                                          {"v", Failed{no_match}}};
  EXPECT_EQ(run_fetch(tvmaze(), queries), expected);
  EXPECT_EQ(targets(d_),
            (std::vector<std::string>{"/search/shows?q=The+Office", "/shows/1/episodes",
                                      "/search/shows?q=Nothing+Like+It"}));
  // The next batch asks again.
  d_.clear_requests();
  // The same three requests are made once more, so neither the 503 nor the failed search outlives
  // the batch that met it.
  EXPECT_EQ(run_fetch(tvmaze(), queries), expected);
  EXPECT_EQ(d_.request_count(), 3u);
}

// Each distinct (title query, year) is asked once and its answer, a failure included, serves
// every file that asks it; the query is compared byte for byte.
TEST_F(MetadataBatchTest, MovieBatchAsksEachTitleAndYearOnce) {
  // Apart from "Broken", any title gets the same fixture body, so telling the films apart is up to
  // the client: "Casablanca" receives that body as well and still has to end as NotFound.
  d_.on("GET", "/3/search/movie", [](const httplib::Request& req) {
    if (req.get_param_value("query") == "Broken") return HttpDouble::Reply::json(500, "oops");
    return HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_movie.json"));
  });
  const AnyMovieClient client(core::web::tmdb::TmdbClient("tok", d_.url() + "/3"));
  // Nine queries need six requests: "3" repeats "2", "7" repeats "5" and "8" repeats "1". "the
  // Matrix" finds the same film as "The Matrix" but is asked separately, and so is the title with
  // a year, as only that request carries primary_release_year.
  const auto results = run_movie_fetch(client, {{"1", "The Matrix", 1999},
                                                {"2", "The Matrix", std::nullopt},
                                                {"3", "The Matrix", std::nullopt},
                                                {"4", "Casablanca", std::nullopt},
                                                {"5", "Broken", std::nullopt},
                                                {"6", "the matrix revisited", std::nullopt},
                                                {"7", "Broken", std::nullopt},
                                                {"8", "The Matrix", 1999},
                                                {"9", "the Matrix", std::nullopt}});
  const std::vector<MovieFetchResult> expected{
      {"1", MovieFound{"The Matrix", "1999-03-31"}},
      {"2", MovieFound{"The Matrix", "1999-03-31"}},
      {"3", MovieFound{"The Matrix", "1999-03-31"}},
      {"4", NotFound{}},
      {"5", Failed{"TMDB API error (status 500): oops"}},
      {"6", MovieFound{"The Matrix Revisited", ""}},
      {"7", Failed{"TMDB API error (status 500): oops"}},
      {"8", MovieFound{"The Matrix", "1999-03-31"}},
      {"9", MovieFound{"The Matrix", "1999-03-31"}},
  };
  EXPECT_EQ(results, expected);
  EXPECT_EQ(targets(d_),
            (std::vector<std::string>{
                "/3/search/movie?query=The+Matrix&primary_release_year=1999",
                "/3/search/movie?query=The+Matrix", "/3/search/movie?query=Casablanca",
                "/3/search/movie?query=Broken", "/3/search/movie?query=the+matrix+revisited",
                "/3/search/movie?query=the+Matrix"}));
  // The next batch asks again.
  d_.clear_requests();
  EXPECT_EQ(run_movie_fetch(client, {{"1", "Broken", std::nullopt}}).size(), 1u);
  EXPECT_EQ(d_.request_count(), 1u);
}

TEST_F(MetadataBatchTest, AMissingCredentialFailsEveryQueryWithoutARequest) {
  // The repeated id and the query for season 0, episode 0 are there to show that a missing
  // credential yields one failure per query, whatever the queries contain.
  const std::vector<FetchQuery> tv{
      {"a", "The Office", 1, 1}, {"b", "Other", 2, 3}, {"a", "x", 0, 0}};
  const std::vector<MovieFetchQuery> movies{{"m1", "The Matrix", 1999},
                                            {"m2", "Heat", std::nullopt}};
  struct Case {
    const char* name;
    app::TvMetadataSource tv_source;
    app::MovieMetadataSource movie_source;
    std::optional<std::string> tmdb_token, omdb_key;
    std::string_view tv_text, movie_text;
  };
  // Empty braces leave an optional unset. A token of blanks counts as no token, and a TMDB token
  // does not help when OMDb is the chosen source: the error is about the source in the settings.
  const Case cases[] = {
      {"nothing stored",
       app::TvMetadataSource::Tmdb,
       app::MovieMetadataSource::Tmdb,
       {},
       {},
       app::metadata::kNoTmdbToken,
       app::metadata::kNoTmdbToken},
      {"a blank token",
       app::TvMetadataSource::Tmdb,
       app::MovieMetadataSource::Tmdb,
       "  ",
       {},
       app::metadata::kNoTmdbToken,
       app::metadata::kNoTmdbToken},
      {"OMDb chosen, only a TMDB token",
       app::TvMetadataSource::Omdb,
       app::MovieMetadataSource::Omdb,
       "tok",
       {},
       app::metadata::kNoOmdbKey,
       app::metadata::kNoOmdbKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::settings::StoredSettings s;
    s.tv_metadata_source = c.tv_source;
    s.movie_metadata_source = c.movie_source;
    s.tmdb_token = c.tmdb_token;
    s.omdb_api_key = c.omdb_key;
    store(s);
    const std::string tv_text(c.tv_text), movie_text(c.movie_text);
    // dump() adds the quotes and escapes the message, so it can be put into the JSON text as a
    // value whatever characters it has.
    EXPECT_EQ(
        fetch_metadata(app_, runtime_, tv),
        Json::parse(R"([{"id":"a","outcome":{"status":"failed","error":)" + Json(tv_text).dump() +
                    R"(}},{"id":"b","outcome":{"status":"failed","error":)" + Json(tv_text).dump() +
                    R"(}},{"id":"a","outcome":{"status":"failed","error":)" + Json(tv_text).dump() +
                    "}}]"));
    EXPECT_EQ(fetch_movie_metadata(app_, runtime_, movies),
              Json::parse(R"([{"id":"m1","outcome":{"status":"failed","error":)" +
                          Json(movie_text).dump() +
                          R"(}},{"id":"m2","outcome":{"status":"failed","error":)" +
                          Json(movie_text).dump() + "}}]"));
    // An empty batch is empty whatever the settings.
    EXPECT_EQ(fetch_metadata(app_, runtime_, {}), Json::array());
    EXPECT_EQ(fetch_movie_metadata(app_, runtime_, {}), Json::array());
    // The log is not cleared between cases, so zero here covers all cases so far, with the filled
    // and the empty batches.
    EXPECT_EQ(d_.request_count(), 0u);
  }
}

TEST_F(MetadataBatchTest, BothCommandsThroughTheDispatcher) {
  use_tv_source(app::TvMetadataSource::Tvmaze);
  // The unknown field "extra" is ignored, a missing airdate is returned as null, and episode 7
  // gives notFound without affecting its neighbour.
  EXPECT_EQ(
      answer(
          "fetch_metadata",
          Json::parse(
              R"({"items":[{"id":"f1","seriesQuery":"The Office","season":1,"episode":2,"extra":true},)"
              R"({"id":"f2","seriesQuery":"The Office","season":1,"episode":7}]})")),
      test::ok(
          R"([{"id":"f1","outcome":{"status":"found","seriesName":"The Office","episodeTitle":"Diversity Day","airDate":null}},)"
          R"({"id":"f2","outcome":{"status":"notFound"}}])"));

  d_.on("GET", "/3/search/movie",
        HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_movie.json")));
  // The movie source keeps its default, and the request arrives at the TMDB route. The second item
  // has no year at all, which is accepted just like the explicit null in the first.
  app::settings::StoredSettings s;
  s.tmdb_token = "tok";
  store(s);
  EXPECT_EQ(
      answer(
          "fetch_movie_metadata",
          Json::parse(
              R"({"items":[{"id":"m","titleQuery":"The Matrix","year":null},{"id":"n","titleQuery":"Zzz"}]})")),
      test::ok(
          R"([{"id":"m","outcome":{"status":"found","title":"The Matrix","releaseDate":"1999-03-31"}},)"
          R"({"id":"n","outcome":{"status":"notFound"}}])"));
  // Looks at the latest request only, to see that the stored token was sent as a bearer token.
  EXPECT_EQ(d_.requests().back().header("Authorization"), "Bearer tok");

  // A query that does not decode fails the whole call before anything is read or asked.
  d_.clear_requests();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // 2147483648 is one above the largest signed 32-bit value, 2147483647. It sits in the second
  // item to show that the index in the message counts from 0 and that a valid first item does not
  // save the call. A year may be left out, but a string in its place is an error.
  const Case cases[] = {
      {"fetch_metadata",
       R"({"items":[{"id":"a","seriesQuery":"x","season":1,"episode":1},{"id":"b","seriesQuery":"x","season":2147483648,"episode":1}]})",
       "invalid arguments for command `fetch_metadata`: invalid `items`[1]: invalid value for "
       "`season`: out of range for a signed 32-bit integer"},
      {"fetch_metadata", R"({"items":[{"id":"a","seriesQuery":"x","season":1}]})",
       "invalid arguments for command `fetch_metadata`: invalid `items`[0]: missing field "
       "`episode`"},
      {"fetch_metadata", R"({"items":[{"id":7,"seriesQuery":"x","season":1,"episode":1}]})",
       "invalid arguments for command `fetch_metadata`: invalid `items`[0]: invalid type for `id`: "
       "expected a string, found an integer"},
      {"fetch_movie_metadata", R"({"items":[{"id":"a","titleQuery":"x","year":"1999"}]})",
       "invalid arguments for command `fetch_movie_metadata`: invalid `items`[0]: invalid type for "
       "`year`: expected a signed 32-bit integer, found a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(answer(c.command, Json::parse(c.args)), test::err(c.error));
  }
  // Counted after all four cases; the first one includes a valid item, so zero means that decoding
  // of the whole list comes before any lookup.
  EXPECT_EQ(d_.request_count(), 0u);
}

}  // namespace
}  // namespace ot::commands::metadata_batch
