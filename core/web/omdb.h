// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The OMDb API client: series search, one season's episodes, movie search, a title's detail
// record. Every request goes to the endpoint's root path with the key as the last query pair
// "apikey"; no error text ever shows that pair. Only the first page of a search is read; no
// cache, and no pacing: OMDb's limit is per day. Calls block until their one request is done.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/web/endpoints.h"
#include "core/web/http.h"
#include "core/web/service.h"

namespace ot::core::web::omdb {

// A search hit, series and movies alike.
struct Candidate {
  std::string imdb_id;  // imdbID
  std::string title;    // Title
  std::string year;     // Year as written ("2005–" for a series still running); "" when absent
  bool operator==(const Candidate&) const = default;
};
using TvResult = Candidate;
using MovieResult = Candidate;

// A title's record (movie or series).
struct DetailResponse {
  std::string released;  // Released as the service writes it; "" when absent
  std::string country;   // Country as the service writes it ("United Kingdom, United States"); ""
                         // when absent
  bool operator==(const DetailResponse&) const = default;
};

struct OmdbError {
  std::variant<NetworkFailure, ApiFailure, NotFound> detail;

  // "network error talking to OMDb: …", "OMDb API error (status …): …",
  // "no OMDb match found for \"…\"".
  [[nodiscard]] std::string display_text() const;
  [[nodiscard]] bool is_not_found() const { return std::holds_alternative<NotFound>(detail); }
};

class OmdbClient {
 public:
  // The key is kept exactly as given.
  explicit OmdbClient(std::string api_key, std::string base_url = Endpoints{}.omdb,
                      HttpSettings http = {});

  // s=<query>&type=series&apikey=…
  [[nodiscard]] tl::expected<std::vector<TvResult>, OmdbError> search_tv(
      std::string_view query) const;
  // i=<id>&Season=<season>&apikey=…; episodes whose Episode is not a number are left out, air
  // dates converted by parse_release_date.
  [[nodiscard]] tl::expected<std::vector<SeasonEpisode>, OmdbError> season_episodes(
      std::string_view imdb_id, std::int32_t season) const;
  // s=<query>&type=movie[&y=<year>]&apikey=…
  [[nodiscard]] tl::expected<std::vector<MovieResult>, OmdbError> search_movie(
      std::string_view query, std::optional<std::int32_t> year) const;
  // i=<id>&apikey=…: the record of any title, a series' too.
  [[nodiscard]] tl::expected<DetailResponse, OmdbError> lookup_movie(
      std::string_view imdb_id) const;

 private:
  template <typename Decode>
  [[nodiscard]] auto get_json(QueryPairs query, Decode&& decode) const;

  std::string api_key_;
  std::string base_url_;
  HttpClient http_;
};

// OMDb's release date as year-month-day: "05 Jan 2008" (day, English month abbreviation in any
// letter case, year; no range check) gives "2008-01-05"; a valid "2008-01-05" is taken as it
// is, since season listings write dates that way. Blank, "N/A" or anything else: nullopt.
[[nodiscard]] std::optional<std::string> parse_release_date(std::string_view text);

// Reply decoding; nullopt when the body is not the expected record.
[[nodiscard]] std::optional<std::vector<Candidate>> decode_search(std::string_view body);
[[nodiscard]] std::optional<std::vector<SeasonEpisode>> decode_season(std::string_view body);
[[nodiscard]] std::optional<DetailResponse> decode_detail(std::string_view body);

}  // namespace ot::core::web::omdb
