// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TVmaze API client: show search, all episodes of a show, and one season (the full episode
// list filtered here). No credential; no cache. Requests are paced to TVmaze's limit by the
// pacer given (the process's by default). Calls block until their one request is done.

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

namespace ot::core::web::tvmaze {

struct TvResult {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> premiered;  // null or absent: none
  // The `country.code` of the show's `network`, else of its `webChannel`; nullopt when neither
  // names one.
  std::optional<std::string> country;
  bool operator==(const TvResult&) const = default;
};

struct EpisodeResult {
  std::int32_t season = 0;
  std::optional<std::int32_t> number;  // null or absent: none
  std::string name;
  std::optional<std::string> airdate;  // null or absent: none; "" stays ""
  bool operator==(const EpisodeResult&) const = default;
};

struct TvmazeError {
  std::variant<NetworkFailure, ApiFailure> detail;

  // "network error talking to TVmaze: …", "TVmaze API error (status …): …".
  [[nodiscard]] std::string display_text() const;
};

class TvmazeClient {
 public:
  explicit TvmazeClient(std::string base_url = Endpoints{}.tvmaze, HttpSettings http = {},
                        std::shared_ptr<RequestPacer> pacer = process_pacers().tvmaze);

  // GET /search/shows?q=<query>: the `show` of every hit, in order.
  [[nodiscard]] tl::expected<std::vector<TvResult>, TvmazeError> search_tv(
      std::string_view query) const;
  // GET /shows/<id>/episodes
  [[nodiscard]] tl::expected<std::vector<EpisodeResult>, TvmazeError> all_episodes(
      std::uint64_t show_id) const;
  // all_episodes, keeping those of `season` that have a number, in order.
  [[nodiscard]] tl::expected<std::vector<SeasonEpisode>, TvmazeError> season_episodes(
      std::uint64_t show_id, std::int32_t season) const;

 private:
  template <typename Decode>
  [[nodiscard]] auto get_json(const std::string& path, const QueryPairs& query,
                              Decode&& decode) const;

  std::string base_url_;
  HttpClient http_;
  std::shared_ptr<RequestPacer> pacer_;
};

// The episodes of `season` among `all` that have a number, in order.
[[nodiscard]] std::vector<SeasonEpisode> season_of(const std::vector<EpisodeResult>& all,
                                                   std::int32_t season);

// Reply decoding; nullopt when the body is not the expected array.
[[nodiscard]] std::optional<std::vector<TvResult>> decode_search(std::string_view body);
[[nodiscard]] std::optional<std::vector<EpisodeResult>> decode_episodes(std::string_view body);

}  // namespace ot::core::web::tvmaze
