// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line mode with --db, run in-process against loopback doubles of the services. The
// doubles' addresses reach the clients through the service settings that the in-process entry
// takes, which the shipped program has no way to set.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/text.h"
#include "core/web/endpoints.h"
#include "support/http_double.h"
#include "support/rate_limit.h"
#include "support/sandbox.h"

namespace ot::cli {
namespace {

namespace fs = std::filesystem;
using test::HttpDouble;
using Reply = HttpDouble::Reply;

struct Output {
  int code = -1;
  std::string out, err;
};

class CliOnline : public test::SandboxedTest {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::create_directories(sandbox_ / "work");
    fs::create_directories(sandbox_ / "config");
    fs::current_path(sandbox_ / "work");
    services_.endpoints.tmdb = tmdb_.url() + "/3";
    services_.endpoints.omdb = omdb_.url();
    services_.endpoints.tvmaze = tvmaze_.url();
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  void file(const std::string& rel) const { sandbox_.write("work/" + rel, rel); }
  void save_settings(const std::string& json) const {
    sandbox_.write("config/did.ezeruzureraza.roz/settings.json", json);
  }

  Output run_cli(std::vector<std::string> args) const {
    args.insert(args.begin(), "-rename");
    std::ostringstream out, err;
    Output o;
    o.code = run(std::move(args), out, err, services_);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  static std::size_t count(const HttpDouble& d, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : d.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  HttpDouble tmdb_, omdb_, tvmaze_;
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (sandbox_ / "config").c_str()};
  fs::path old_cwd_;
  core::web::ServiceSettings services_;
};

TEST_F(CliOnline, TmdbSeasonsAreFetchedOncePerSeriesAndSeasonFailuresIncluded) {
  save_settings(R"({"tmdb_token": "tok-123"})");
  tmdb_.on("GET", "/3/search/tv", [](const httplib::Request& req) {
    const std::string q = req.get_param_value("query");
    if (q == "Show" || q == "show")
      return Reply::json(200,
                         R"({"page":1,"results":[{"id":7,"name":"The Show","popularity":3.5}]})");
    return Reply::json(200, R"({"page":1,"results":[]})");
  });
  tmdb_.on("GET", "/3/tv/7/season/1", Reply::json(200, R"({"episodes":[
             {"episode_number":1,"name":"Pilot","air_date":"2020-01-01","runtime":50},
             {"episode_number":2,"name":"Second","air_date":""},
             {"episode_number":2,"name":"Duplicate number","air_date":"2020-01-09"}]})"));
  file("Show.S01E01.mkv");
  file("Show.S01E02.mkv");
  file("Show.S01E09.mkv");   // not in the season: keeps the guessed series name
  file("show.S01E01.mkv");   // another key: searched again, but its season is the same question
  file("Other.S01E01.mkv");  // no match: cached as a failure
  file("Other.S01E02.mkv");
  file("Other.S02E01.mkv");  // another season of a series not found: not searched again

  const auto r = run_cli({"--format", "{n} {s00e00} {t}|{episode name}|{airdate}", "--db", "tmdb",
                          "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  // Said once for the two files of the season that failed.
  EXPECT_EQ(
      r.err,
      "warning: couldn't look up Other on TMDB (no TMDB match for \"Other\") - using what the "
      "file name says\n");
  EXPECT_EQ(r.out,
            "./Other.S01E01.mkv  ->  Other S01E01 ||.mkv\n"
            "./Other.S01E02.mkv  ->  Other S01E02 ||.mkv\n"
            "./Other.S02E01.mkv  ->  Other S02E01 ||.mkv\n"
            "./Show.S01E01.mkv  ->  The Show S01E01 Pilot|Pilot|2020-01-01.mkv\n"
            "./Show.S01E02.mkv  ->  The Show S01E02 Second|Second|.mkv\n"
            "./Show.S01E09.mkv  ->  Show S01E09 ||.mkv\n"
            // Given the name of the file listed before it, as the run would skip it.
            "./show.S01E01.mkv  ->  The Show S01E01 Pilot|Pilot|2020-01-01.mkv  (would skip: "
            "target already exists)\n"
            "6 file(s) would be renamed (--action test: nothing was touched)\n");
  EXPECT_EQ(count(tmdb_, "/3/search/tv"), 3u);  // Other, Show, show
  EXPECT_EQ(count(tmdb_, "/3/tv/7/season/1"), 1u);
  // The saved token travels exactly as stored; nothing on disk changed in a test run.
  for (const auto& req : tmdb_.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  EXPECT_TRUE(fs::exists("Show.S01E01.mkv"));
}

// A season that fails on its own leaves the other seasons of its series to be fetched; the
// series is searched once for both.
TEST_F(CliOnline, ASeasonThatFailsAloneLeavesTheOtherSeasonsOfItsSeries) {
  save_settings(R"({"tmdb_token": "tok"})");
  tmdb_.on("GET", "/3/search/tv",
           Reply::json(200, R"({"results":[{"id":7,"name":"Show","popularity":1}]})"));
  tmdb_.on("GET", "/3/tv/7/season/1", Reply::json(500, R"({"status_message":"boom"})"));
  tmdb_.on("GET", "/3/tv/7/season/2",
           Reply::json(200, R"({"episodes":[{"episode_number":1,"name":"Back"}]})"));
  file("Show.S01E01.mkv");
  file("Show.S02E01.mkv");
  const auto r = run_cli({"--format", "{n} {s00e00} {t}", "--db", "tmdb", "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "warning: couldn't look up Show on TMDB (TMDB API error (status 500): "
            "{\"status_message\":\"boom\"}) - using what the file name says\n");
  EXPECT_EQ(r.out,
            "./Show.S01E01.mkv  ->  Show S01E01 .mkv\n"
            "./Show.S02E01.mkv  ->  Show S02E01 Back.mkv\n"
            "2 file(s) would be renamed (--action test: nothing was touched)\n");
  EXPECT_EQ(count(tmdb_, "/3/search/tv"), 1u);
}

TEST_F(CliOnline, TmdbMoviesTakeTheMatchedTitleAndDateButKeepAGuessedYear) {
  save_settings(R"({"tmdb_token": "tok"})");
  tmdb_.on("GET", "/3/search/movie", [](const httplib::Request& req) {
    const std::string q = req.get_param_value("query");
    if (q == "Inception") {
      return Reply::json(
          200, R"({"results":[{"id":1,"title":"Inception","release_date":"2010-07-16"}]})");
    }
    if (q == "Undated")
      return Reply::json(200, R"({"results":[{"id":2,"title":"Undated!","release_date":""}]})");
    if (q == "Nowhere") return Reply::json(500, R"({"status_message":"boom"})");
    return Reply::json(
        200, R"({"results":[{"id":3,"title":"Something else entirely","release_date":null}]})");
  });
  file("Inception.2009.mkv");  // guessed year stays
  file("a/Inception.mkv");     // year from the release date
  file("Undated.mkv");         // an empty date empties year and airdate
  file("Nowhere.mkv");         // service error: a warning, the guess stands
  file("b/Nowhere.mkv");       // the same lookup: answered from the first
  file("Zebra.Crossing.mkv");  // no candidate scores high enough

  const auto r = run_cli(
      {"--format", "{n} ({y}|{year}) [{airdate}]", "--db", "TMDB", "--action", "copy", "."});
  EXPECT_EQ(r.code, 0);
  // A candidate that scores too low is no failure.
  EXPECT_EQ(r.err,
            "warning: couldn't look up Nowhere on TMDB (TMDB API error (status 500): "
            "{\"status_message\":\"boom\"}) - using what the file name says\n");
  EXPECT_EQ(r.out,
            "./Inception.2009.mkv  ->  ./Inception (2009|2009) [2010-07-16].mkv\n"
            "./Nowhere.mkv  ->  ./Nowhere (|) [].mkv\n"
            "./Undated.mkv  ->  ./Undated! (|) [].mkv\n"
            "./Zebra.Crossing.mkv  ->  ./Zebra Crossing (|) [].mkv\n"
            "./a/Inception.mkv  ->  ./a/Inception (2010|2010) [2010-07-16].mkv\n"
            "./b/Nowhere.mkv  ->  ./b/Nowhere (|) [].mkv\n"
            "6 renamed, 0 unchanged, 0 skipped, 0 failed\n");
  // Once per title and year: the two Inceptions differ by their year, the two Nowheres do not.
  EXPECT_EQ(count(tmdb_, "/3/search/movie"), 5u);
  // Only the guessed year travels with the search.
  std::size_t with_year = 0;
  for (const auto& req : tmdb_.requests()) {
    if (req.target.find("primary_release_year=") == std::string::npos) continue;
    ++with_year;
    EXPECT_NE(req.target.find("primary_release_year=2009"), std::string::npos) << req.target;
  }
  EXPECT_EQ(with_year, 1u);
}

TEST_F(CliOnline, TvmazeLooksUpEpisodesOnlyAndNeedsNoSettings) {
  tvmaze_.on(
      "GET", "/search/shows",
      Reply::json(200, R"([{"score":0.9,"show":{"id":5,"name":"Show","language":"English"}}])"));
  tvmaze_.on(
      "GET", "/shows/5/episodes",
      Reply::json(200, R"([{"season":1,"number":4,"name":"Fourth","airdate":"2011-02-03"}])"));
  file("Show.S01E04.mkv");
  file("Movie.Name.2010.mkv");

  const auto r = run_cli({"--format", "{n} - {t}", "--db", "tvmaze", "."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "./Movie.Name.2010.mkv  ->  ./Movie Name - .mkv\n"
            "./Show.S01E04.mkv  ->  ./Show - Fourth.mkv\n"
            "2 renamed, 0 unchanged, 0 skipped, 0 failed\n");
  EXPECT_EQ(tvmaze_.request_count(), 2u);  // one search, one episode list; no movie request
  EXPECT_EQ(tmdb_.request_count() + omdb_.request_count(), 0u);
  EXPECT_EQ(test::Sandbox::read("Show - Fourth.mkv"), "Show.S01E04.mkv");
}

// TVmaze answers 20 requests in any 10 s and refuses the rest. A run over 34 episode files of
// three shows with four seasons each asks each show's search and episode list once: six
// requests, none refused, every file named with its episode title.
TEST_F(CliOnline, ARunOfManySeasonsStaysWithinTheServicesRateLimit) {
  test::RateLimit limit(20, std::chrono::seconds(10), std::chrono::seconds(1), false);
  const std::vector<std::string> names{"Alpha", "Bravo", "Charlie"};
  tvmaze_.on("GET", "/search/shows", limit.guard([&](const httplib::Request& req) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == req.get_param_value("q"))
        return Reply::json(200, R"([{"show":{"id":)" + std::to_string(i + 1) + R"(,"name":")" +
                                    names[i] + R"("}}])");
    }
    return Reply::json(200, "[]");
  }));
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string list = "[";
    for (int season = 1; season <= 4; ++season)
      for (int number = 1; number <= 3; ++number)
        list += std::string(list.size() > 1 ? "," : "") + R"({"season":)" + std::to_string(season) +
                R"(,"number":)" + std::to_string(number) + R"(,"name":"T)" +
                std::to_string(season) + std::to_string(number) + R"("})";
    tvmaze_.on("GET", "/shows/" + std::to_string(i + 1) + "/episodes",
               limit.guard([list = list + "]"](const httplib::Request&) {
                 return Reply::json(200, list);
               }));
  }
  std::string expected;
  std::vector<std::string> made;
  for (int f = 0; f < 34; ++f) {
    const std::string& show = names[static_cast<std::size_t>(f) % names.size()];
    const int season = f % 4 + 1, episode = f % 3 + 1;
    const std::string name =
        show + ".S0" + std::to_string(season) + "E0" + std::to_string(episode) + ".mkv";
    if (std::find(made.begin(), made.end(), name) != made.end()) continue;
    made.push_back(name);
    file(name);
  }
  std::sort(made.begin(), made.end());
  for (const auto& name : made) {
    const std::string show = name.substr(0, name.find('.'));
    expected += "./" + name + "  ->  " + show + " T" + name.substr(name.find(".S0") + 3, 1) +
                name.substr(name.find('E', name.find(".S0")) + 2, 1) + ".mkv\n";
  }
  expected += std::to_string(made.size()) +
              " file(s) would be renamed (--action test: nothing was touched)\n";

  const auto r = run_cli({"--format", "{n} {t}", "--db", "tvmaze", "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(tvmaze_.request_count(), 6u);
  EXPECT_EQ(limit.refused(), 0u);
}

// A service's text never makes folders or goes into a name with its control characters; a "/"
// that the naming scheme writes still makes a folder.
TEST_F(CliOnline, ServiceTextsAreMadeSafeForAFileName) {
  tvmaze_.on("GET", "/search/shows",
             Reply::json(200, R"([{"show":{"id":5,"name":"Show/Again\u0085"}}])"));
  tvmaze_.on(
      "GET", "/shows/5/episodes",
      Reply::json(
          200,
          R"([{"season":1,"number":1,"name":"Part One / Part Two","airdate":"2011/02/03"},)"
          R"({"season":1,"number":2,"name":"Line\nfeed \u001b[31mred\u007f","airdate":null}])"));
  file("Show.S01E01.mkv");
  file("Show.S01E02.mkv");
  const auto r =
      run_cli({"--format", "{n}/{t} {airdate}", "--db", "tvmaze", "--action", "test", "."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "./Show.S01E01.mkv  ->  Show-Again/Part One - Part Two 2011-02-03.mkv\n"
            "./Show.S01E02.mkv  ->  Show-Again/Linefeed [31mred .mkv\n"
            "2 file(s) would be renamed (--action test: nothing was touched)\n");
}

// A failed lookup's warning is one line: a long reply (a proxy's HTML page) is cut to 300
// characters, its line breaks written as blanks; a credential that the reply echoes shows as ***.
TEST_F(CliOnline, AFailedLookupsWarningIsOneLineWithoutCredentials) {
  save_settings(R"({"tmdb_token": "tok-secret-1", "omdb_api_key": "omdb-key-2"})");
  std::string page = "<html>\r\n<body>token tok-secret-1 and omdb-key-2\r\n";
  while (page.size() < 5000) page += "<p>\u00e9rror\tdetails</p>\n";
  tmdb_.on("GET", "/3/search/tv", Reply::text(502, page));
  file("Show.S01E01.mkv");
  const auto r = run_cli({"--format", "{n}", "--db", "tmdb", "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  std::string shown = "TMDB API error (status 502): " + page;
  for (const auto* secret : {"tok-secret-1", "omdb-key-2"})
    shown.replace(shown.find(secret), std::strlen(secret), "***");
  std::string cut;
  std::size_t i = 0;
  for (std::size_t n = 0; n < 300; ++n) {
    const std::size_t start = i;
    static_cast<void>(core::text::next_char(shown, i));
    const std::string ch = shown.substr(start, i - start);
    cut += (ch == "\r" || ch == "\n" || ch == "\t") ? " " : ch;
  }
  EXPECT_EQ(r.err, "warning: couldn't look up Show on TMDB (" + cut +
                       "\u2026) - using what the file name says\n");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST_F(CliOnline, OmdbServesEpisodesAndMovies) {
  save_settings(R"({"omdb_api_key": "k1"})");
  omdb_.on("GET", "/", [](const httplib::Request& req) {
    if (req.get_param_value("type") == "series") {
      return Reply::json(
          200, R"({"Search":[{"Title":"Show","imdbID":"tt1","Year":"2010"}],"Response":"True"})");
    }
    if (req.get_param_value("type") == "movie") {
      return Reply::json(200,
                         R"({"Search":[{"Title":"Movie Name","imdbID":"tt2"}],"Response":"True"})");
    }
    if (req.get_param_value("i") == "tt1") {
      return Reply::json(
          200,
          R"({"Title":"Show","Season":"1","Episodes":[{"Title":"One","Released":"2010-05-01","Episode":"1"}],"Response":"True"})");
    }
    return Reply::json(200, R"({"Title":"Movie Name","Released":"16 Jul 2010","Response":"True"})");
  });
  file("Show.S01E01.mkv");
  file("Movie.Name.mkv");

  const auto r =
      run_cli({"--format", "{n} {y}{t} {airdate}", "--db", "omdb", "--action", "test", "."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "./Movie.Name.mkv  ->  Movie Name 2010 2010-07-16.mkv\n"
            "./Show.S01E01.mkv  ->  Show One 2010-05-01.mkv\n"
            "2 file(s) would be renamed (--action test: nothing was touched)\n");
  EXPECT_EQ(omdb_.request_count(), 4u);
  for (const auto& req : omdb_.requests()) {
    EXPECT_NE(req.target.find("apikey=k1"), std::string::npos) << req.target;
  }
}

// OMDb's search lists the American "The Office" first and says nothing of a country; the title
// records do. The British files get the British show's titles, the American one the American's,
// and a country neither show is from takes none: the file keeps its name, with the warning.
TEST_F(CliOnline, OmdbTellsSameNamedShowsApartByTheirTitleRecords) {
  save_settings(R"({"omdb_api_key": "k"})");
  omdb_.on("GET", "/", [](const httplib::Request& req) {
    const std::string id = req.get_param_value("i");
    if (req.has_param("s")) {
      if (req.get_param_value("s") != "The Office")
        return Reply::json(200, R"({"Response":"False"})");
      return Reply::json(
          200,
          R"({"Search":[{"Title":"The Office","Year":"2005–2013","imdbID":"tt0386676"},)"
          R"({"Title":"The Office","Year":"2001–2003","imdbID":"tt0290978"}],"Response":"True"})");
    }
    const bool uk = id == "tt0290978";
    if (!req.has_param("Season"))
      return Reply::json(200, std::string(R"({"Title":"The Office","Country":")") +
                                  (uk ? "United Kingdom" : "United States") +
                                  R"(","Response":"True"})");
    return Reply::json(200, std::string(R"({"Episodes":[{"Title":")") +
                                (uk ? "Downsize" : "Pilot") + R"(","Episode":"1"},{"Title":")" +
                                (uk ? "Work Experience" : "Diversity Day") +
                                R"(","Episode":"2"}]})");
  });
  file("The.Office.UK.S01E01.mkv");
  file("The Office UK - 1x02.mkv");
  file("The.Office.US.S01E02.mkv");
  file("The.Office.CA.S01E01.mkv");

  const auto r = run_cli({"--format", "{n} - {t}", "--db", "omdb", "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "./The Office UK - 1x02.mkv  ->  The Office - Work Experience.mkv\n"
            "./The.Office.CA.S01E01.mkv  ->  The Office CA - .mkv\n"
            "./The.Office.UK.S01E01.mkv  ->  The Office - Downsize.mkv\n"
            "./The.Office.US.S01E02.mkv  ->  The Office - Diversity Day.mkv\n"
            "4 file(s) would be renamed (--action test: nothing was touched)\n");
  EXPECT_EQ(r.err,
            "warning: couldn't look up The Office CA on OMDb (no OMDb match for \"The Office CA\") "
            "- using what "
            "the file name says\n");
  // One search and each title record once for the whole run.
  EXPECT_EQ(omdb_.request_count(), 5u);
}

TEST_F(CliOnline, UnreachableServiceLeavesTheGuessedNames) {
  save_settings(R"({"tmdb_token": "tok"})");
  services_.endpoints.tmdb = "http://127.0.0.1:1/3";  // nothing listens there
  file("Show.S01E01.mkv");
  file("Movie.Name.2010.mkv");
  const auto r = run_cli({"--format", "{n}{t}", "--db", "tmdb", "--action", "test", "."});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "warning: couldn't look up Movie Name on TMDB (network error talking to TMDB: error "
            "sending request for url "
            "(http://127.0.0.1:1/3/search/movie?query=Movie+Name&primary_release_year=2010)) - "
            "using what the file name says\n"
            "warning: couldn't look up Show on TMDB (network error talking to TMDB: error sending "
            "request for url (http://127.0.0.1:1/3/search/tv?query=Show)) - using what the file "
            "name says\n");
  EXPECT_EQ(r.out,
            "./Movie.Name.2010.mkv  ->  Movie Name.mkv\n"
            "./Show.S01E01.mkv  ->  Show.mkv\n"
            "2 file(s) would be renamed (--action test: nothing was touched)\n");
}

// A proxy that takes the connection and never answers CONNECT: the lookup ends at the
// connection bound (made short here), and the series costs one attempt and one warning however
// many files and seasons share it.
TEST_F(CliOnline, AHungProxyCostsOneBoundedAttemptPerLookup) {
  using namespace std::chrono_literals;
  services_.http.connect_timeout = 300ms;
  test::StallingTcpDouble proxy;
  const std::string proxy_url = proxy.url();
  test::ScopedEnv https_proxy("HTTPS_PROXY", proxy_url.c_str());
  test::ScopedEnv no_proxy("NO_PROXY", nullptr);
  services_.endpoints.tvmaze = "https://tvmaze.invalid";
  for (const char* name :
       {"Show.S01E01.mkv", "Show.S01E02.mkv", "Show.S01E03.mkv", "Show.S02E01.mkv"})
    file(name);

  const auto started = std::chrono::steady_clock::now();
  const auto r =
      run_cli({"--format", "{n} {s00e00}{t}", "--db", "tvmaze", "--action", "test", "."});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(r.code, 0);
  const std::string warning =
      "warning: couldn't look up Show on TVmaze (network error talking to TVmaze: error sending "
      "request for url (https://tvmaze.invalid/search/shows?q=Show)) - using what the file name "
      "says\n";
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(proxy.accepted(), 1);
  EXPECT_EQ(r.out,
            "./Show.S01E01.mkv  ->  Show S01E01.mkv\n"
            "./Show.S01E02.mkv  ->  Show S01E02.mkv\n"
            "./Show.S01E03.mkv  ->  Show S01E03.mkv\n"
            "./Show.S02E01.mkv  ->  Show S02E01.mkv\n"
            "4 file(s) would be renamed (--action test: nothing was touched)\n");
}

}  // namespace
}  // namespace ot::cli
