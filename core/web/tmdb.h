// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TMDB API version 3 client: series search, one season's episodes, movie search. The token
// travels as "Authorization: Bearer <token>"; only the first page of a search is read. No cache;
// requests are paced to TMDB's limit by the pacer given (the process's by default); a failed
// call leaves the client usable. Calls block until their one request is done.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/web/endpoints.h"
#include "core/web/http.h"
#include "core/web/pacer.h"
#include "core/web/service.h"

namespace ot::core::web::tmdb {

struct TvResult {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> first_air_date;  // null or absent: none
  std::vector<std::string> origin_country;    // ISO 3166-1 codes, as given
  bool operator==(const TvResult&) const = default;
};

struct MovieResult {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::string> release_date;  // null or absent: none; "" stays ""
  bool operator==(const MovieResult&) const = default;
};

struct TmdbError {
  std::variant<NetworkFailure, ApiFailure, NotFound> detail;

  // "network error talking to TMDB: …", "TMDB API error (status …): …",
  // "no TMDB match found for \"…\"".
  [[nodiscard]] std::string display_text() const;
  [[nodiscard]] bool is_not_found() const { return std::holds_alternative<NotFound>(detail); }
};

class TmdbClient {
 public:
  // The token is kept exactly as given.
  explicit TmdbClient(std::string token, std::string base_url = Endpoints{}.tmdb,
                      HttpSettings http = {},
                      std::shared_ptr<RequestPacer> pacer = process_pacers().tmdb);

  // GET /search/tv?query=<query>
  [[nodiscard]] tl::expected<std::vector<TvResult>, TmdbError> search_tv(
      std::string_view query) const;
  // GET /tv/<id>/season/<season>; `number` is the low 32 bits of `episode_number`.
  [[nodiscard]] tl::expected<std::vector<SeasonEpisode>, TmdbError> season_episodes(
      std::uint64_t series_id, std::int32_t season) const;
  // GET /search/movie?query=<query>[&primary_release_year=<year>]
  [[nodiscard]] tl::expected<std::vector<MovieResult>, TmdbError> search_movie(
      std::string_view query, std::optional<std::int32_t> year) const;

 private:
  template <typename Decode>
  [[nodiscard]] auto get_json(const std::string& path, const QueryPairs& query,
                              Decode&& decode) const;

  std::string token_;
  std::string base_url_;
  HttpClient http_;
  std::shared_ptr<RequestPacer> pacer_;
};

// Reply decoding; nullopt when the body is not the expected record.
[[nodiscard]] std::optional<std::vector<TvResult>> decode_search_tv(std::string_view body);
[[nodiscard]] std::optional<std::vector<SeasonEpisode>> decode_season(std::string_view body);
[[nodiscard]] std::optional<std::vector<MovieResult>> decode_search_movie(std::string_view body);

}  // namespace ot::core::web::tmdb
