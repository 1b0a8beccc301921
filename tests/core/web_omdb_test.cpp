// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/omdb.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/http_double.h"
#include "support/sandbox.h"
#include "support/web_printers.h"

namespace ot::core::web::omdb {
namespace {

using test::HttpDouble;
using test::RawTcpDouble;

// Tests the OMDb client against servers on the local machine, and its decoders directly.
// RawTcpDouble records requests as raw text for exact comparison, while HttpDouble answers through
// a handler that a test can replace between calls. The decoder and date tests need no server: they
// pass text straight to decode_season, decode_search, decode_detail and parse_release_date. The
// last test compares whole error texts to show that the API key is left out. The fixture holds
// overrides for the proxy variables, so that requests to the doubles do not hang on the settings
// of the machine.
class OmdbTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so these are in place before the body
  // runs and are released after it.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
};

TEST_F(OmdbTest, RequestsAreExactWithTheKeyLast) {
  const auto d = RawTcpDouble::replying(test::http_reply(200, "OK", "{}"));
  // The ampersand in the key has to be sent as %26; left bare it would end the key at "k" and
  // start a new parameter "y".
  const OmdbClient client("k&y", d->url());
  // Everything after the query is compared too, so an added, missing or reordered header fails the
  // test. The port is known only at run time.
  const std::string tail =
      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(d->port()) + "\r\nAccept: */*\r\n\r\n";
  // An empty object is enough of a reply for each kind of call here, so the calls succeed and only
  // the requests are under test.
  ASSERT_OK(client.search_tv("Foo Bar"));
  ASSERT_OK(client.season_episodes("tt123", 3));
  ASSERT_OK(client.search_movie("Foo", 2004));
  // Without a year the y parameter is left out altogether, not sent empty.
  ASSERT_OK(client.search_movie("Foo", std::nullopt));
  ASSERT_OK(client.lookup_movie("tt0133093"));
  const auto seen = d->requests();
  // Must stop the test on a wrong count, because the lines below index up to 4.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "GET /?s=Foo+Bar&type=series&apikey=k%26y" + tail);
  EXPECT_EQ(seen[1], "GET /?i=tt123&Season=3&apikey=k%26y" + tail);
  EXPECT_EQ(seen[2], "GET /?s=Foo&type=movie&y=2004&apikey=k%26y" + tail);
  EXPECT_EQ(seen[3], "GET /?s=Foo&type=movie&apikey=k%26y" + tail);
  EXPECT_EQ(seen[4], "GET /?i=tt0133093&apikey=k%26y" + tail);

  // A base URL with a trailing slash still means the root path.
  ASSERT_OK(OmdbClient("k", d->url() + "/").lookup_movie("tt1"));
  EXPECT_EQ(d->requests().back(), "GET /?i=tt1&apikey=k" + tail);
}

TEST_F(OmdbTest, AnswersWithTheRealReplyShapes) {
  HttpDouble d;
  // The order of checks tells the calls apart: searches carry a type, a season request has Season,
  // and a detail request has neither and so falls through to the last reply.
  d.on("GET", "/", [](const httplib::Request& req) {
    if (req.get_param_value("type") == "series")
      return HttpDouble::Reply::json(200, test::web_fixture("omdb_search_series.json"));
    if (req.get_param_value("type") == "movie")
      return HttpDouble::Reply::json(200, test::web_fixture("omdb_search_movie.json"));
    if (req.has_param("Season"))
      return HttpDouble::Reply::json(200, test::web_fixture("omdb_season.json"));
    return HttpDouble::Reply::json(200, test::web_fixture("omdb_detail.json"));
  });
  const OmdbClient client("key", d.url());
  EXPECT_VALUE(client.search_tv("the office"),
               (std::vector<TvResult>{{"tt0386676", "The Office", "2005–2013"},
                                      {"tt0290978", "The Office", "2001–2003"}}));
  // The special without an episode number is left out; dates become year-month-day.
  EXPECT_VALUE(client.season_episodes("tt0386676", 1),
               (std::vector<SeasonEpisode>{{"Pilot", "2005-03-24", 1},
                                           {"Diversity Day", "2005-03-29", 2},
                                           {"Health Care", std::nullopt, 3}}));
  // The year only goes into the request. The 2003 film in the reply is kept although 1999 was
  // asked for.
  EXPECT_VALUE(client.search_movie("matrix", 1999),
               (std::vector<MovieResult>{{"tt0133093", "The Matrix", "1999"},
                                         {"tt0234215", "The Matrix Reloaded", "2003"}}));
  // The detail date stays in the wording of the reply, unlike the episode dates above.
  EXPECT_VALUE(client.lookup_movie("tt0133093"),
               (DetailResponse{"31 Mar 1999", "United States, Australia"}));

  // "not found" is an ordinary reply without hits.
  d.on("GET", "/", HttpDouble::Reply::json(200, test::web_fixture("omdb_not_found.json")));
  // The new handler has replaced the one above, so all three calls now get the same reply and give
  // empty results instead of errors.
  EXPECT_VALUE(client.search_tv("nothing"), std::vector<TvResult>{});
  EXPECT_VALUE(client.season_episodes("tt0", 1), std::vector<SeasonEpisode>{});
  EXPECT_VALUE(client.lookup_movie("tt0"), (DetailResponse{"", ""}));
}

TEST_F(OmdbTest, DecodesStrictly) {
  using E = std::vector<SeasonEpisode>;
  struct Case {
    std::string_view name, body;
    // No value means that the whole reply is refused; an empty list means a good reply without
    // usable episodes.
    std::optional<E> episodes;
  };
  // Two kinds of trouble are kept apart. Episode text that is not a 32-bit integer drops just that
  // entry: " 7", "7.0" and 2147483648 go, "+7" and -2147483648 stay. A missing Title, a repeated
  // one or a value of the wrong type refuses the whole reply. An unreadable Released merely leaves
  // the date empty, but a null one is refused.
  const Case cases[] = {
      {"episode numbers that do not read are left out",
       R"({"Episodes":[{"Title":"a","Episode":"N/A"},{"Title":"b","Episode":""},{"Title":"c","Episode":" 7"},
           {"Title":"d","Episode":"2147483648"},{"Title":"e","Episode":"+7"},{"Title":"f","Episode":"-1"},
           {"Title":"g","Episode":"-2147483648"},{"Title":"h","Episode":"7.0"},{"Title":"i","Episode":"+-1"}]})",
       E{{"e", std::nullopt, 7}, {"f", std::nullopt, -1}, {"g", std::nullopt, INT32_MIN}}},
      {"Released absent, unreadable, both date forms",
       R"({"Episodes":[{"Title":"a","Episode":"1"},{"Title":"b","Episode":"2","Released":"someday"},
           {"Title":"c","Episode":"3","Released":"5 jan 2008"},{"Title":"d","Episode":"4","Released":"2008-01-05"}]})",
       E{{"a", std::nullopt, 1},
         {"b", std::nullopt, 2},
         {"c", "2008-01-05", 3},
         {"d", "2008-01-05", 4}}},
      {"Title missing", R"({"Episodes":[{"Episode":"1"}]})", std::nullopt},
      {"Released null", R"({"Episodes":[{"Title":"a","Episode":"1","Released":null}]})",
       std::nullopt},
      {"Episode a number", R"({"Episodes":[{"Title":"a","Episode":1}]})", std::nullopt},
      {"Episodes null", R"({"Episodes":null})", std::nullopt},
      {"names are matched exactly", R"({"episodes":[{"title":"a","episode":"1"}]})", E{}},
      {"Title twice", R"({"Episodes":[{"Title":"a","Title":"b","Episode":"1"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_season(c.body), c.episodes);
  }
  EXPECT_EQ(decode_search(R"({"Search":[{"Title":"A"}]})"), std::nullopt);  // imdbID required
  EXPECT_EQ(decode_search(R"({"Search":[{"Title":"A","imdbID":null}]})"), std::nullopt);
  EXPECT_EQ(decode_detail(R"({"Released":null})"), std::nullopt);
  // A repeated field is refused even when both values are good, so neither the first nor the last
  // quietly wins.
  EXPECT_EQ(decode_detail(R"({"Released":"1 Jan 2000","Released":"2 Jan 2000"})"), std::nullopt);
}

TEST(OmdbReleaseDate, Conversions) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> date;
  };
  // The two forms are treated differently. Day-month-year is only rearranged and padded, so day 45
  // survives and year 99 becomes 0099; year-month-day must be a real date, so 29 February passes
  // in 2024 but not in 2023. A day of 4294967296, which is 2^32, is refused instead of wrapping to
  // 0. The literal with Unicode blanks is split because the D of "Dec" and the digits of "2008"
  // would otherwise be read as part of the hex escapes before them.
  const Case cases[] = {
      {"05 Jan 2008", "2008-01-05"},
      {"5 JAN 2008", "2008-01-05"},
      {"  5   jAn\t2008 ", "2008-01-05"},
      {"5\xE2\x80\x83"
       "Dec\xC2\xA0"
       "2008",
       "2008-12-05"},  // Unicode blanks separate too
      {"+5 Mar +99", "0099-03-05"},
      {"45 Jan 2020", "2020-01-45"},  // taken as written
      {"0 Feb 12345", "12345-02-00"},
      {"2008-01-05", "2008-01-05"},
      {" 2024-02-29 ", "2024-02-29"},
      {"2023-02-29", std::nullopt},  // not a date
      {"2008-13-01", std::nullopt},
      {"2008-1-05", std::nullopt},
      {"N/A", std::nullopt},
      {"n/a", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1 Sept 2001", std::nullopt},
      {"1 January 2001", std::nullopt},
      {"1, Jan 2001", std::nullopt},
      {"Jan 1 2001", std::nullopt},
      {"1 Jan", std::nullopt},
      {"1 Jan 2001 12:00", std::nullopt},
      {"-1 Jan 2001", std::nullopt},
      {"4294967296 Jan 2001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected view is turned into an owned string so that both sides are the same optional
    // type.
    EXPECT_EQ(parse_release_date(c.text),
              c.date ? std::optional<std::string>(*c.date) : std::nullopt);
  }
}

TEST_F(OmdbTest, NoErrorTextShowsTheKey) {
  const std::string key = "S3CRETKEY";
  // Nothing listens on this port.
  int port = 0;
  {
    // Starting a server and letting it go at the end of the block yields a port number that was
    // just free, so the connection below is refused.
    const auto gone = RawTcpDouble::replying("");
    port = gone->port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const OmdbClient unreachable(key, base);
  auto got = unreachable.search_tv("Foo Bar");
  ASSERT_FALSE(got.has_value());
  // The whole text is compared, which shows that the apikey parameter is gone together with its
  // name and separator, while the rest of the query stays.
  EXPECT_EQ(got.error().display_text(),
            "network error talking to OMDb: error sending request for url (" + base +
                "/?s=Foo+Bar&type=series)");
  const auto movie = unreachable.lookup_movie("tt1");
  ASSERT_FALSE(movie.has_value());
  EXPECT_EQ(movie.error().display_text(),
            "network error talking to OMDb: error sending request for url (" + base + "/?i=tt1)");

  // A redirect that cannot be followed names the URL without the key as well; an API error
  // carries only status and body.
  HttpDouble d;
  // A mailto target has no HTTP server to go to, so the request fails after a reply has arrived, a
  // different path from the refused connection above.
  d.on("GET", "/", HttpDouble::Reply::redirect(302, "mailto:someone"));
  got = OmdbClient(key, d.url()).search_tv("x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display_text(),
            "network error talking to OMDb: error following redirect for url (" + d.url() +
                "/?s=x&type=series)");
  d.on("GET", "/",
       HttpDouble::Reply::json(401, R"({"Response":"False","Error":"Invalid API key!"})"));
  got = OmdbClient(key, d.url()).search_tv("x");
  ASSERT_FALSE(got.has_value());
  // The body is quoted as received, with the status before it and no URL.
  EXPECT_EQ(got.error().display_text(),
            R"(OMDb API error (status 401): {"Response":"False","Error":"Invalid API key!"})");
  // Built by hand, since the not-found replies tested above came back as empty results and not as
  // this error.
  EXPECT_EQ((OmdbError{NotFound{"Foo"}}).display_text(), "no OMDb match found for \"Foo\"");
}

}  // namespace
}  // namespace ot::core::web::omdb
