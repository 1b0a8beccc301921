// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/tmdb.h"

#include <gtest/gtest.h>

#include "core/web/endpoints.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/sandbox.h"
#include "support/web_printers.h"

namespace ot::core::web::tmdb {
namespace {

using test::HttpDouble;
using test::RawTcpDouble;

// Runs the TMDB client against servers on the local machine and hands its decoders literal JSON.
// One kind of server replies with fixed bytes and records each request as text, which pins down
// the wire format; the other answers by method and path with stored replies. A call goes from
// client to server and back through the decoders, ending in a value or an error whose display text
// is compared word for word. The environment settings in the fixture are in force before a test
// builds its client.
class TmdbTest : public ::testing::Test {
 protected:
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
};

TEST_F(TmdbTest, RequestsAreExact) {
  // One reply serves all five calls: an empty object is a valid answer for each endpoint, since a
  // missing list counts as an empty one.
  const auto d = RawTcpDouble::replying(test::http_reply(200, "OK", "{}"));
  // The version path belongs to the base address, so the client appends only what follows "/3".
  // The space in the token must arrive unchanged.
  const TmdbClient client("tok en", d->url() + "/3");
  // This is everything after the path up to the blank line that ends the headers. Comparing it
  // whole means that one extra or reordered header fails the test.
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(d->port()) +
                           "\r\nAccept: */*\r\nAuthorization: Bearer tok en\r\n\r\n";
  // In the query a space becomes "+" and "&" becomes "%26"; a bare "&" would end the title and
  // start another parameter.
  ASSERT_OK(client.search_tv("Law & Order"));
  // Season numbers go into the path unchecked: 0 and -1 are sent as they are.
  ASSERT_OK(client.season_episodes(42, 0));
  ASSERT_OK(client.season_episodes(42, -1));
  // Without a year the parameter is left out entirely, not sent empty.
  ASSERT_OK(client.search_movie("The Matrix", std::nullopt));
  ASSERT_OK(client.search_movie("The Matrix", 1999));
  const auto seen = d->requests();
  // Stops the test here on a wrong count, since the lines below index up to seen[4].
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "GET /3/search/tv?query=Law+%26+Order" + tail);
  EXPECT_EQ(seen[1], "GET /3/tv/42/season/0" + tail);
  EXPECT_EQ(seen[2], "GET /3/tv/42/season/-1" + tail);
  EXPECT_EQ(seen[3], "GET /3/search/movie?query=The+Matrix" + tail);
  EXPECT_EQ(seen[4], "GET /3/search/movie?query=The+Matrix&primary_release_year=1999" + tail);
}

TEST_F(TmdbTest, AnswersWithTheRealReplyShapes) {
  HttpDouble d;
  d.on("GET", "/3/search/tv",
       HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_tv.json")));
  d.on("GET", "/3/tv/2316/season/1",
       HttpDouble::Reply::json(200, test::web_fixture("tmdb_season.json")));
  d.on("GET", "/3/search/movie",
       HttpDouble::Reply::json(200, test::web_fixture("tmdb_search_movie.json")));
  const TmdbClient client("t", d.url() + "/3");

  // Hits keep the order of the reply, and a show whose name differs from the query is kept too:
  // the client does no matching of its own.
  EXPECT_VALUE(client.search_tv("the office"),
               (std::vector<TvResult>{{2316, "The Office", "2005-03-24", {"US"}},
                                      {2996, "The Office", "2001-07-09", {"GB"}},
                                      {95396, "Severance", "2022-02-17", {"US"}}}));
  EXPECT_VALUE(client.season_episodes(2316, 1),
               (std::vector<SeasonEpisode>{{"Pilot", "2005-03-24", 1},
                                           {"Diversity Day", "2005-03-29", 2},
                                           {"Health Care", std::nullopt, 3}}));
  // A release date that is an empty string stays an empty string and is not turned into "no date".
  EXPECT_VALUE(client.search_movie("matrix", std::nullopt),
               (std::vector<MovieResult>{{603, "The Matrix", "1999-03-31"},
                                         {684428, "The Matrix Revisited", ""}}));
}

TEST_F(TmdbTest, DecodesStrictly) {
  struct Case {
    std::string_view name, body;
    // Empty optional: the whole reply is rejected. Optional holding an empty list: a valid reply
    // without hits. The comparison below tells the two apart.
    std::optional<std::vector<TvResult>> results;
  };
  using R = std::vector<TvResult>;
  const std::nullopt_t fails = std::nullopt;
  // One bad hit rejects the whole reply instead of being skipped. Ids are unsigned 64-bit:
  // 18446744073709551615 is the largest accepted and one more fails. A member the decoder reads
  // may appear only once, while members it does not read may have any shape, and "id_" is not
  // mistaken for "id".
  const Case cases[] = {
      {"no results member", R"({"page":1})", R{}},
      {"results null", R"({"results":null})", fails},
      {"results not an array", R"({"results":{}})", fails},
      {"hit without name", R"({"results":[{"id":1}]})", fails},
      {"name null", R"({"results":[{"id":1,"name":null}]})", fails},
      {"id as text", R"({"results":[{"id":"1","name":"A"}]})", fails},
      {"negative id", R"({"results":[{"id":-1,"name":"A"}]})", fails},
      {"fractional id", R"({"results":[{"id":1.5,"name":"A"}]})", fails},
      {"id beyond 64 bits", R"({"results":[{"id":18446744073709551616,"name":"A"}]})", fails},
      {"largest id", R"({"results":[{"id":18446744073709551615,"name":"A"}]})",
       R{{18446744073709551615u, "A", std::nullopt, {}}}},
      {"declared member twice", R"({"results":[{"id":1,"name":"A","name":"B"}]})", fails},
      {"results twice", R"({"results":[],"results":[]})", fails},
      {"ignored members of any shape",
       R"({"results":[{"x":{"y":[1,{"z":null}]},"id":1,"name":"A","id_":2}],"p":1})",
       R{{1, "A", std::nullopt, {}}}},
      {"air date and countries",
       R"({"results":[{"id":1,"name":"A","first_air_date":"1990-09-20","origin_country":["US","CA"]}]})",
       R{{1, "A", "1990-09-20", {"US", "CA"}}}},
      {"air date null, no countries",
       R"({"results":[{"id":1,"name":"A","first_air_date":null,"origin_country":[]}]})",
       R{{1, "A", std::nullopt, {}}}},
      {"a country that is no text", R"({"results":[{"id":1,"name":"A","origin_country":[1]}]})",
       fails},
      {"whitespace after", "{\"results\":[]}\n  ", R{}},
      {"text after", R"({"results":[]} x)", fails},
      {"top level array", "[]", fails},
      {"empty body", "", fails},
      {"not JSON", "<html>busy</html>", fails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_search_tv(c.body), c.results);
  }
}

TEST_F(TmdbTest, SeasonEpisodesAsTheServiceGivesThem) {
  struct Case {
    std::string_view name, body;
    std::optional<std::vector<SeasonEpisode>> episodes;
  };
  using E = std::vector<SeasonEpisode>;
  // Episode numbers are read as signed 64-bit and cut to their low 32 bits. 4294967298 is 2^32 + 2
  // and gives 2; 2147483648 is 2^31 and turns into INT32_MIN; 9223372036854775808 is 2^63, does
  // not fit the first step and fails. Air dates are passed on as any text, so "soon" is accepted,
  // but a JSON number is not.
  const Case cases[] = {
      {"no episodes member", "{}", E{}},
      {"episodes null", R"({"episodes":null})", std::nullopt},
      {"air date null, absent, empty, unchecked",
       R"({"episodes":[{"episode_number":1,"name":"a","air_date":null},{"episode_number":2,"name":"b"},
           {"episode_number":3,"name":"c","air_date":""},{"episode_number":4,"name":"d","air_date":"soon"}]})",
       E{{"a", std::nullopt, 1}, {"b", std::nullopt, 2}, {"c", "", 3}, {"d", "soon", 4}}},
      {"low 32 bits of the number",
       R"({"episodes":[{"episode_number":4294967298,"name":"a"},{"episode_number":2147483648,"name":"b"},
           {"episode_number":-1,"name":"c"}]})",
       E{{"a", std::nullopt, 2}, {"b", std::nullopt, INT32_MIN}, {"c", std::nullopt, -1}}},
      {"order and duplicates kept",
       R"({"episodes":[{"episode_number":2,"name":"b"},{"episode_number":1,"name":"a"},{"episode_number":2,"name":"b"}]})",
       E{{"b", std::nullopt, 2}, {"a", std::nullopt, 1}, {"b", std::nullopt, 2}}},
      {"number beyond 64 bits",
       R"({"episodes":[{"episode_number":9223372036854775808,"name":"a"}]})", std::nullopt},
      {"number missing", R"({"episodes":[{"name":"a"}]})", std::nullopt},
      {"air date a number", R"({"episodes":[{"episode_number":1,"name":"a","air_date":20050324}]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_season(c.body), c.episodes);
  }
  // A null release date and an absent one both decode to no date.
  EXPECT_EQ(decode_search_movie(
                R"({"results":[{"id":1,"title":"A","release_date":null},{"id":2,"title":"B"}]})"),
            (std::vector<MovieResult>{{1, "A", std::nullopt}, {2, "B", std::nullopt}}));
  EXPECT_EQ(decode_search_movie(R"({"results":[{"id":1,"name":"A"}]})"),
            std::nullopt);  // movies have titles
}

TEST_F(TmdbTest, FailuresReadAsTheUserSeesThem) {
  // The byte 0xff can never occur in UTF-8. The message must show U+FFFD in its place, which is EF
  // BF BD in bytes.
  const std::string invalid_utf8 = "bad \xff byte";
  // Promises 50 body bytes and delivers 11, so the transfer itself fails before there is anything
  // to decode.
  const std::string long_chunked = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"results\":";
  struct Case {
    std::string_view name;
    std::string reply;
    std::string text;  // "<url>" stands for the request URL
  };
  // Replies with status 401, 503 and 304 are reported with the status and the body as received. A
  // 200 or 204 whose body is not the expected JSON counts as a network error, so a reply without
  // content is never taken for "no hits".
  const Case cases[] = {
      {"refused token",
       test::http_reply(401, "Unauthorized", test::web_fixture("tmdb_error_401.json")),
       "TMDB API error (status 401): " + test::web_fixture("tmdb_error_401.json")},
      {"server fault with an odd body", test::http_reply(503, "Unavailable", invalid_utf8),
       "TMDB API error (status 503): bad \xEF\xBF\xBD byte"},
      {"not JSON", test::http_reply(200, "OK", "<html>maintenance</html>"),
       "network error talking to TMDB: error decoding response body"},
      {"204 is not an empty list", "HTTP/1.1 204 No Content\r\n\r\n",
       "network error talking to TMDB: error decoding response body"},
      {"body cut short", long_chunked,
       "network error talking to TMDB: request or response body error"},
      {"no reply", "", "network error talking to TMDB: error sending request for url (<url>)"},
      {"unfollowed redirect", test::http_reply(304, "Not Modified", ""),
       "TMDB API error (status 304): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, and with it its own port in the request URL.
    const auto d = RawTcpDouble::replying(c.reply);
    const TmdbClient client("t", d->url() + "/3");
    const auto got = client.search_tv("Foo");
    ASSERT_FALSE(got.has_value());
    std::string expected = c.text;
    // The port is known only once the server runs, so the placeholder is filled in here; 5 is the
    // length of "<url>".
    if (const auto at = expected.find("<url>"); at != std::string::npos) {
      expected.replace(at, 5, d->url() + "/3/search/tv?query=Foo");
    }
    EXPECT_EQ(got.error().display_text(), expected);
    // Not-found is kept for a search without a match, so none of these failures may be mistaken
    // for one.
    EXPECT_FALSE(got.error().is_not_found());
  }
  EXPECT_EQ((TmdbError{NotFound{"Foo (2001)"}}).display_text(),
            "no TMDB match found for \"Foo (2001)\"");
}

TEST_F(TmdbTest, ATokenThatIsNoHeaderValueNeverLeaves) {
  HttpDouble d;
  // The line break would end the Authorization header and turn the rest of the token into a header
  // of its own.
  const TmdbClient client("abc\r\nX-Injected: 1", d.url() + "/3");
  const auto got = client.search_tv("Foo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display_text(), "network error talking to TMDB: builder error");
  // Zero requests shows that the call fails while the request is being built, before anything is
  // sent.
  EXPECT_EQ(d.request_count(), 0u);
  // The client stays usable after a failure.
  EXPECT_FALSE(client.search_tv("Foo").has_value());
}

TEST_F(TmdbTest, TheServicesProductionAddressesAndBoundsAreTheDefaults) {
  const ServiceSettings s;
  // The address already contains the version path, which is why the tests above add "/3" to the
  // local one.
  EXPECT_EQ(s.endpoints.tmdb, "https://api.themoviedb.org/3");
  EXPECT_EQ(s.endpoints.omdb, "https://www.omdbapi.com");
  EXPECT_EQ(s.endpoints.tvmaze, "https://api.tvmaze.com");
  EXPECT_EQ(s.endpoints.opensubtitles, "https://api.opensubtitles.com/api/v1");
  EXPECT_EQ(s.http.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(s.http.stall_timeout, std::chrono::seconds(30));
  EXPECT_EQ(s.http.retry_second, std::chrono::seconds(1));
  // The pointer is checked with an assertion because the next line follows it. A default stop
  // signal that had already ended would be no use to a request.
  ASSERT_NE(s.http.stop, nullptr);
  EXPECT_FALSE(s.http.stop->ended());
}

}  // namespace
}  // namespace ot::core::web::tmdb
