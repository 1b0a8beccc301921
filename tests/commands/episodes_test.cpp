// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/episodes.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/metadata.h"
#include "app/settings.h"
#include "online_fixture.h"
#include "support/http_double.h"

namespace ot::commands {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::HttpDouble;

// Checks the episode listing against a local HTTP double that plays the metadata services. The
// constructor points the TMDB and TVmaze addresses at the double and registers a search answer and
// an episodes answer for TVmaze. A test then stores a source with use(), calls list_episodes or
// goes through the dispatcher, and compares the whole outcome. The double also keeps the requests
// it received, which shows what was sent and that nothing was sent when a query or credential is
// missing. Stored settings must be in place before the call that depends on them.
class EpisodesTest : public test::OnlineTest {
 protected:
  // TMDB gets a "/3" suffix and TVmaze doesn't, so TMDB routes are registered as "/3/..." and
  // TVmaze routes start at the root.
  EpisodesTest() {
    auto e = current();
    e.tmdb = d_.url() + "/3";
    e.tvmaze = d_.url();
    point(e);
    // Only the exact name matches, so a query sent with its surrounding blanks would get an empty
    // list and fail the test.
    d_.on("GET", "/search/shows", [](const httplib::Request& req) {
      if (req.get_param_value("q") != "The Office") return HttpDouble::Reply::json(200, "[]");
      return HttpDouble::Reply::json(200,
                                     R"([{"score":0.9,"show":{"id":526,"name":"The Office"}}])");
    });
    // For season 3 the expected list is 2, 1, 3: the service's order is kept, the null number and
    // season 4 drop out, and an empty airdate stays distinct from a null one.
    d_.on("GET", "/shows/526/episodes",
          HttpDouble::Reply::json(200,
                                  R"([{"season":3,"number":2,"name":"Two","airdate":"2006-09-28"},)"
                                  R"({"season":3,"number":1,"name":"One","airdate":""},)"
                                  R"({"season":3,"number":null,"name":"Special"},)"
                                  R"({"season":4,"number":1,"name":"Elsewhere"},)"
                                  R"({"season":3,"number":3,"name":"Three","airdate":null}])"));
  }

  // Starts from default settings, so no credential is set and a source that needs one fails for
  // that reason.
  void use(app::TvMetadataSource source) {
    app::settings::StoredSettings s;
    s.tv_metadata_source = source;
    store(s);
  }

  HttpDouble d_;
};

TEST_F(EpisodesTest, ABlankQueryIsAnsweredBeforeTheSettingsAreRead) {
  // The last query is an ideographic space and a no-break space, so trimming has to cover more
  // than ASCII blanks.
  for (const char* query : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(list_episodes(app_, query, 1),
              EpisodeListOutcome(EpisodeListFailed{std::string(kEnterSeriesNameText)}));
  }
  EXPECT_FALSE(fs::exists(sandbox_ / "config")) << "the settings were looked at";
  EXPECT_EQ(d_.request_count(), 0u);
}

TEST_F(EpisodesTest, TheTrimmedNameIsLookedUpAndTheSeasonListedInTheServicesOrder) {
  use(app::TvMetadataSource::Tvmaze);
  EXPECT_EQ(
      list_episodes(app_, "  The Office \t", 3),
      EpisodeListOutcome(EpisodeListFound{
          "The Office", {{2, "Two", "2006-09-28"}, {1, "One", ""}, {3, "Three", std::nullopt}}}));
  EXPECT_EQ(d_.requests().front().target, "/search/shows?q=The+Office");
  // A season the service has nothing for is an empty list, not a failure.
  EXPECT_EQ(list_episodes(app_, "The Office", 0),
            EpisodeListOutcome(EpisodeListFound{"The Office", {}}));
  EXPECT_EQ(list_episodes(app_, " Parks and Recreation ", 1),
            EpisodeListOutcome(EpisodeListFailed{"no TVmaze match for \"Parks and Recreation\""}));
  // Registering the route again replaces its answer while the search still succeeds, so this error
  // comes from the second request.
  d_.on("GET", "/shows/526/episodes", HttpDouble::Reply::json(500, "down"));
  EXPECT_EQ(list_episodes(app_, "The Office", 3),
            EpisodeListOutcome(EpisodeListFailed{"TVmaze API error (status 500): down"}));
}

TEST_F(EpisodesTest, TheChosenSourcesCredential) {
  use(app::TvMetadataSource::Tmdb);
  EXPECT_EQ(list_episodes(app_, "The Office", 1),
            EpisodeListOutcome(EpisodeListFailed{std::string(app::metadata::kNoTmdbToken)}));
  use(app::TvMetadataSource::Omdb);
  EXPECT_EQ(list_episodes(app_, "The Office", 1),
            EpisodeListOutcome(EpisodeListFailed{std::string(app::metadata::kNoOmdbKey)}));
  EXPECT_EQ(d_.request_count(), 0u);

  // No source is set here, so the request to TMDB below also shows that TMDB is the default.
  app::settings::StoredSettings s;
  s.tmdb_token = "secret-token";
  store(s);
  d_.on("GET", "/3/search/tv",
        HttpDouble::Reply::json(401, R"({"status_message":"Invalid API key"})"));
  EXPECT_EQ(list_episodes(app_, "The Office", 1),
            EpisodeListOutcome(EpisodeListFailed{
                R"(TMDB API error (status 401): {"status_message":"Invalid API key"})"}));
  EXPECT_EQ(d_.requests().back().header("Authorization"), "Bearer secret-token");
}

TEST_F(EpisodesTest, ThroughTheDispatcher) {
  use(app::TvMetadataSource::Tvmaze);
  EXPECT_EQ(answer("browse_episodes", {{"seriesQuery", " The Office "}, {"season", 3}}),
            test::ok(R"({"status":"found","seriesName":"The Office","episodes":[)"
                     R"({"episodeNumber":2,"title":"Two","airDate":"2006-09-28"},)"
                     R"({"episodeNumber":1,"title":"One","airDate":""},)"
                     R"({"episodeNumber":3,"title":"Three","airDate":null}]})"));
  // A failed lookup is still an ok reply with a "failed" status inside. The blank query is
  // reported even though the season is -1.
  EXPECT_EQ(answer("browse_episodes", {{"seriesQuery", "   "}, {"season", -1}}),
            test::ok(R"({"status":"failed","error":"Enter a series name to search for."})"));
}

}  // namespace
}  // namespace ot::commands
