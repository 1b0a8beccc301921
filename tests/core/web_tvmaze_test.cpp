// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/tvmaze.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/http_double.h"
#include "support/sandbox.h"
#include "support/web_printers.h"

namespace ot::core::web::tvmaze {
namespace {

using test::HttpDouble;
using test::RawTcpDouble;

// Runs the TVmaze client against local servers and its decoders against literal JSON. Searches and
// episode lists are the two kinds of request; a single season is cut out of the full episode list
// after it arrives, so both episode calls share one path and one decoder. Recorded requests fix
// the wire format, stored replies fix the decoded values, and the error tests compare the text
// shown to the user.
class TvmazeTest : public ::testing::Test {
 protected:
  // Keeps a proxy set up on the machine from standing between the client and the local server,
  // which would alter the recorded requests.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
};

TEST_F(TvmazeTest, RequestsAreExactAndCarryNoCredential) {
  // An empty array is a valid reply to both endpoints, so one fixed answer is enough for the three
  // calls.
  const auto d = RawTcpDouble::replying(test::http_reply(200, "OK", "[]"));
  const TvmazeClient client(d->url());
  ASSERT_OK(client.search_tv("Foo Bar"));
  ASSERT_OK(client.all_episodes(42));
  ASSERT_OK(client.season_episodes(42, 2));
  // The headers end right after Accept. As the comparison covers the whole request, an
  // Authorization line would show up as a difference.
  const std::string tail =
      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(d->port()) + "\r\nAccept: */*\r\n\r\n";
  const auto seen = d->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "GET /search/shows?q=Foo+Bar" + tail);
  EXPECT_EQ(seen[1], "GET /shows/42/episodes" + tail);
  EXPECT_EQ(seen[2], "GET /shows/42/episodes" + tail);  // a season is the whole list, filtered here
}

TEST_F(TvmazeTest, AnswersWithTheRealReplyShapes) {
  HttpDouble d;
  d.on("GET", "/search/shows",
       HttpDouble::Reply::json(200, test::web_fixture("tvmaze_search.json")));
  // This one route answers every episode call below, whatever season is asked for.
  d.on("GET", "/shows/526/episodes",
       HttpDouble::Reply::json(200, test::web_fixture("tvmaze_episodes.json")));
  const TvmazeClient client(d.url());
  EXPECT_VALUE(client.search_tv("the office"),
               (std::vector<TvResult>{{526, "The Office", "2005-03-24", "US"},
                                      {1349, "The Office", "2001-07-09", "GB"}}));
  // Season 1 without the unnumbered special; the air dates as given (empty stays empty, null is
  // none).
  EXPECT_VALUE(client.season_episodes(526, 1),
               (std::vector<SeasonEpisode>{{"Pilot", "2005-03-24", 1},
                                           {"Diversity Day", "2005-03-29", 2},
                                           {"Health Care", std::nullopt, 3}}));
  // Episode numbers start again at 1 in each season, so the filter has to go by season and not by
  // position.
  EXPECT_VALUE(client.season_episodes(526, 2),
               (std::vector<SeasonEpisode>{{"The Dundies", "2005-09-20", 1}}));
  // A season that the list does not contain gives an empty list, not an error.
  EXPECT_VALUE(client.season_episodes(526, 0), std::vector<SeasonEpisode>{});
  const auto all = client.all_episodes(526);
  ASSERT_OK(all);
  // Three numbered episodes and one special in season 1, plus one episode in season 2. The full
  // list keeps the special that season_episodes leaves out.
  ASSERT_EQ(all->size(), 5u);
  // The special has a season but no number, and its empty air date stays an empty string.
  EXPECT_EQ((*all)[2], (EpisodeResult{1, std::nullopt, "The Accountants", ""}));
}

TEST_F(TvmazeTest, DecodesStrictly) {
  struct Case {
    std::string_view name, body;
    // Only acceptance is checked here; the decoded values are covered by the tests around this
    // one.
    bool ok;
  };
  // Each hit must wrap its show in a "show" object that appears exactly once. One faulty hit fails
  // the whole reply.
  const Case search[] = {
      {"empty array", "[]", true},
      {"hit without show", R"([{"score":1}])", false},
      {"show without name", R"([{"show":{"id":1}}])", false},
      {"show null", R"([{"show":null}])", false},
      {"object instead of array", R"({"show":{"id":1,"name":"A"}})", false},
      {"show twice", R"([{"show":{"id":1,"name":"A"},"show":{"id":2,"name":"B"}}])", false},
  };
  for (const auto& c : search) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_search(c.body).has_value(), c.ok);
  }
  // Only the episode number may be null or missing; season and name are required. The season must
  // fit 32 bits: 2147483648 is one above the largest value and is rejected, not cut down.
  const Case episodes[] = {
      {"number null or absent",
       R"([{"season":1,"number":null,"name":"a"},{"season":1,"name":"b"}])", true},
      {"season as text", R"([{"season":"1","number":1,"name":"a"}])", false},
      {"season missing", R"([{"number":1,"name":"a"}])", false},
      {"season beyond 32 bits", R"([{"season":2147483648,"number":1,"name":"a"}])", false},
      {"fractional number", R"([{"season":1,"number":1.5,"name":"a"}])", false},
      {"name null", R"([{"season":1,"number":1,"name":null}])", false},
      {"airdate a number", R"([{"season":1,"number":1,"name":"a","airdate":1}])", false},
  };
  for (const auto& c : episodes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_episodes(c.body).has_value(), c.ok);
  }
}

// The first-air date and the country, which tell same-named shows apart: the network's country,
// else the web channel's.
TEST_F(TvmazeTest, ReadsWhereAShowComesFromAndWhenItStarted) {
  struct Case {
    std::string_view name, show;
    // Empty means that the whole reply must be rejected, not that the show has no data.
    std::optional<TvResult> result;
  };
  // The network's country wins whatever the order of the members: in "network first" the web
  // channel comes earlier in the text and the result is still US. A missing or null channel,
  // country or code just leaves the country empty, whereas a value of the wrong type or a repeated
  // member fails the reply.
  const Case cases[] = {
      {"network country",
       R"({"id":1,"name":"A","premiered":"1990-09-20","network":{"country":{"code":"US"}},"webChannel":null})",
       TvResult{1, "A", "1990-09-20", "US"}},
      {"web channel only",
       R"({"id":1,"name":"A","premiered":null,"network":null,"webChannel":{"country":{"code":"GB"}}})",
       TvResult{1, "A", std::nullopt, "GB"}},
      {"network first",
       R"({"id":1,"name":"A","webChannel":{"country":{"code":"GB"}},"network":{"country":{"code":"US"}}})",
       TvResult{1, "A", std::nullopt, "US"}},
      {"a channel without country",
       R"({"id":1,"name":"A","network":{"country":null},"webChannel":{"name":"x"}})",
       TvResult{1, "A", std::nullopt, std::nullopt}},
      {"country code null", R"({"id":1,"name":"A","network":{"country":{"code":null}}})",
       TvResult{1, "A", std::nullopt, std::nullopt}},
      {"network twice", R"({"id":1,"name":"A","network":null,"network":null})", std::nullopt},
      {"country a text", R"({"id":1,"name":"A","network":{"country":"US"}})", std::nullopt},
      {"premiered a number", R"({"id":1,"name":"A","premiered":1990})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds only the show object, so it is wrapped here into a reply with a single hit.
    const auto got = decode_search("[{\"show\":" + std::string(c.show) + "}]");
    if (!c.result) {
      EXPECT_FALSE(got.has_value());
      // There is no value to look at after a rejection, so the comparison below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<TvResult>{*c.result});
  }
}

TEST_F(TvmazeTest, FailuresReadAsTheUserSeesThem) {
  HttpDouble d;
  // The error reply is itself valid JSON, yet the status decides: the body is quoted in the
  // message and not decoded as episodes.
  d.on("GET", "/shows/9/episodes",
       HttpDouble::Reply::json(404, R"({"name":"Not Found","message":"","code":0,"status":404})"));
  // Here the status is 200 but the id is text instead of a number, so the failure comes from
  // decoding.
  d.on("GET", "/search/shows",
       HttpDouble::Reply::json(200, R"([{"show":{"id":"526","name":"A"}}])"));
  const TvmazeClient client(d.url());
  // The failure of the underlying list request must come through the season call unchanged.
  auto season = client.season_episodes(9, 1);
  ASSERT_FALSE(season.has_value());
  EXPECT_EQ(
      season.error().display_text(),
      R"(TVmaze API error (status 404): {"name":"Not Found","message":"","code":0,"status":404})");
  const auto search = client.search_tv("a");
  ASSERT_FALSE(search.has_value());
  EXPECT_EQ(search.error().display_text(),
            "network error talking to TVmaze: error decoding response body");
}

}  // namespace
}  // namespace ot::core::web::tvmaze
