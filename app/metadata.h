// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which online database answers a lookup, and the two lookups that the metadata batch, the
// episode browser and the command-line mode share: a series' season (the matched series name and
// its episodes) and a movie (the matched title and its release date). Both pick the best search
// candidate by title similarity and send their requests one after another. They are plain
// blocking functions, callable from any thread, with or without the window.

#include <cstdint>
#include <functional>  // less
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_handle.h"
#include "core/web/omdb.h"
#include "core/web/tmdb.h"
#include "core/web/tvmaze.h"

namespace ot::app::metadata {

// One episode of a fetched season, as the client gave it (an OMDb date already converted).
struct LocalEpisode {
  std::string title;
  std::optional<std::string> air_date;
  std::int32_t number = 0;
  bool operator==(const LocalEpisode&) const = default;
};

// The success of fetch_season.
struct SeasonResult {
  std::string series_name;             // the chosen candidate's name as the service spells it
  std::vector<LocalEpisode> episodes;  // in the service's order; may be empty
  bool operator==(const SeasonResult&) const = default;
};

// The success of lookup_movie.
struct MovieMatch {
  std::string title;                        // as the service spells it
  std::optional<std::string> release_date;  // TMDB's text as given; OMDb's converted
  bool operator==(const MovieMatch&) const = default;
};

// A movie lookup: a match, nullopt when no candidate scored high enough, or the client's error
// text (network, API, decoding; never a credential).
using MovieLookup = tl::expected<std::optional<MovieMatch>, std::string>;

inline constexpr std::string_view kNoTmdbToken =
    "No TMDB API token configured — open Fetch Data Settings to add one.";
inline constexpr std::string_view kNoOmdbKey =
    "No OMDb API key configured — open Fetch Data Settings to add one.";

// What one run or batch has learnt about its series, so that no question goes out twice: each
// search's candidates by the text searched, the candidate each searched name led to (or why
// none), each season's episodes, TVmaze's whole-show episode lists, and the countries OMDb's
// title records name. Failures are kept like answers: a service that does not answer costs one
// wait per question.
struct SeriesMemo {
  using Key = std::variant<std::uint64_t, std::string>;  // what a series' seasons are asked for by
  // A series candidate of any service, as far as the choice needs it.
  struct Candidate {
    std::string name;  // as the service spells it
    Key key;
    std::string year;  // the year it began, "" when the service does not say
    // ISO 3166-1 codes; nullopt when the search does not say (OMDb's hits).
    std::optional<std::vector<std::string>> countries;
  };
  struct Chosen {
    std::string name;
    Key key;
  };
  std::map<std::string, tl::expected<std::vector<Candidate>, std::string>, std::less<>> found;
  std::map<std::string, tl::expected<Chosen, std::string>, std::less<>> searches;
  std::map<std::pair<Key, std::int32_t>,
           tl::expected<std::vector<core::web::SeasonEpisode>, std::string>>
      seasons;
  std::map<std::uint64_t, tl::expected<std::vector<core::web::tvmaze::EpisodeResult>, std::string>>
      tvmaze_episodes;
  // OMDb's `Country` of a title record, split at its commas, by IMDb id.
  std::map<std::string, tl::expected<std::vector<std::string>, std::string>, std::less<>>
      title_countries;

  // Whether `series_name` was searched before without a candidate to show for it.
  [[nodiscard]] bool search_failed(std::string_view series_name) const;
};

// A TMDB, TVmaze or OMDb client.
class AnyTvClient {
 public:
  explicit AnyTvClient(core::web::tmdb::TmdbClient client) : client_(std::move(client)) {}
  explicit AnyTvClient(core::web::tvmaze::TvmazeClient client) : client_(std::move(client)) {}
  explicit AnyTvClient(core::web::omdb::OmdbClient client) : client_(std::move(client)) {}

  // "TMDB", "TVmaze" or "OMDb".
  [[nodiscard]] std::string_view source_name() const;
  // Every later error text shows each of `credentials` as "***" (a reply may echo them).
  void hide_in_errors(std::vector<std::string> credentials) {
    credentials_ = std::move(credentials);
  }

  // Searches the series by `series_name` (sent and compared exactly as given), takes the best
  // candidate and fetches that season (the number passed on unchanged): two requests, or one
  // when nothing matches. A name ending in a year (19xx, 20xx) or a country tag (US, UK, GB,
  // AU, CA, NZ), bare or in parentheses, after at least one other word is first searched and
  // compared without that tail, and among the best-scoring candidates the first that premiered
  // in that year or comes from that country wins (else the best one). OMDb's hits do not say
  // their country: the title records of the first three best-scoring ones are read for it, and
  // when none of them names that country (or none can be read) nothing is taken, since a wrong
  // show would name the file wrongly. When the shortened search has no candidate to offer, the
  // whole name is searched as above. Errors: "no <source> match for \"<series_name>\"", or the
  // client's display text. With `memo`, what it already knows is not asked again, and what is
  // asked is kept in it.
  [[nodiscard]] tl::expected<SeasonResult, std::string> fetch_season(
      std::string_view series_name, std::int32_t season, SeriesMemo* memo = nullptr) const;

 private:
  [[nodiscard]] tl::expected<SeasonResult, std::string> fetch_season_as_sent(
      std::string_view series_name, std::int32_t season, SeriesMemo* memo) const;

  std::variant<core::web::tmdb::TmdbClient, core::web::tvmaze::TvmazeClient,
               core::web::omdb::OmdbClient>
      client_;
  std::vector<std::string> credentials_;
};

// A TMDB or OMDb client (TVmaze has no movies).
class AnyMovieClient {
 public:
  explicit AnyMovieClient(core::web::tmdb::TmdbClient client) : client_(std::move(client)) {}
  explicit AnyMovieClient(core::web::omdb::OmdbClient client) : client_(std::move(client)) {}

  // "TMDB" or "OMDb".
  [[nodiscard]] std::string_view source_name() const;
  // As AnyTvClient::hide_in_errors.
  void hide_in_errors(std::vector<std::string> credentials) {
    credentials_ = std::move(credentials);
  }

  // Searches movies by `title` (exactly as given) and the year when given, and takes the best
  // candidate; OMDb then fetches its detail record for the release date (a failure there fails
  // the lookup). One request for TMDB, two for an OMDb match.
  [[nodiscard]] MovieLookup lookup_movie(std::string_view title,
                                         std::optional<std::int32_t> year) const;

 private:
  [[nodiscard]] MovieLookup lookup_movie_as_sent(std::string_view title,
                                                 std::optional<std::int32_t> year) const;

  std::variant<core::web::tmdb::TmdbClient, core::web::omdb::OmdbClient> client_;
  std::vector<std::string> credentials_;
};

// The client for the sources chosen in the settings, read afresh on every call, hiding every
// stored credential in its errors; no request is made. Errors: kNoTmdbToken or kNoOmdbKey when the
// chosen source lacks its credential (TVmaze needs none; a credential only the other source needs
// is never looked at).
[[nodiscard]] tl::expected<AnyTvClient, std::string> build_tv_client(const AppHandle& app);
[[nodiscard]] tl::expected<AnyMovieClient, std::string> build_movie_client(const AppHandle& app);

}  // namespace ot::app::metadata
