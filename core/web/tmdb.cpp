// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/tmdb.h"

#include "core/web/decode.h"
#include "core/web/endpoints.h"

namespace ot::core::web::tmdb {

using detail::Seen;

// The variant held in `detail` picks the web::display_text overload, so each kind of failure gets
// its own wording.
std::string TmdbError::display_text() const {
  return std::visit([](const auto& f) { return web::display_text("TMDB", f); }, detail);
}

TmdbClient::TmdbClient(std::string token, std::string base_url, HttpSettings http,
                       std::shared_ptr<RequestPacer> pacer)
    : token_(std::move(token)),
      base_url_(std::move(base_url)),
      http_(std::move(http)),
      pacer_(std::move(pacer)) {}

// The one way all three requests go out: it adds the token, lets fetch_decoded pace, send and
// decode, then turns the shared failure into a TmdbError. Its return type is deduced, so the
// definition must stay above the methods that call it.
template <typename Decode>
auto TmdbClient::get_json(const std::string& path, const QueryPairs& query, Decode&& decode) const {
  Request request;
  // The path is joined on as it stands, so it must begin with "/" and need no encoding; text from
  // the caller goes in through `query`.
  request.url = base_url_ + path + query_string(query);
  request.headers.push_back({"Authorization", "Bearer " + token_});
  // The pacer may be null, in which case requests go out unpaced. A decoder that answers nullopt
  // surfaces as a network failure with kDecodeFailure.
  return fetch_decoded(http_, pacer_.get(), request, std::forward<Decode>(decode))
      .map_error([](ServiceFailure f) { return detail::to_error<TmdbError>(std::move(f)); });
}

tl::expected<std::vector<TvResult>, TmdbError> TmdbClient::search_tv(std::string_view query) const {
  return get_json("/search/tv", {{"query", std::string(query)}}, decode_search_tv);
}

tl::expected<std::vector<SeasonEpisode>, TmdbError> TmdbClient::season_episodes(
    std::uint64_t series_id, std::int32_t season) const {
  return get_json("/tv/" + std::to_string(series_id) + "/season/" + std::to_string(season), {},
                  decode_season);
}

tl::expected<std::vector<MovieResult>, TmdbError> TmdbClient::search_movie(
    std::string_view query, std::optional<std::int32_t> year) const {
  QueryPairs pairs{{"query", std::string(query)}};
  // Without a year the parameter is left out altogether rather than sent empty.
  if (year) pairs.emplace_back("primary_release_year", std::to_string(*year));
  return get_json("/search/movie", pairs, decode_search_movie);
}

// Reads the reply in one pass, with nested callbacks for the top object, the results array and
// each item. Keys not named here are skipped, so additional fields do not matter. A callback that
// returns false marks the reply as undecodable.
std::optional<std::vector<TvResult>> decode_search_tv(std::string_view body) {
  JsonReader r(body);
  std::vector<TvResult> results;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "results") return r.skip();
    // Only first() is asked of `top`, so an object without "results" gives an empty list, not a
    // failure.
    return top.first(0) && r.array([&] {
      TvResult item;
      Seen seen;
      const bool read = r.object([&](std::string_view k) {
        // Each key has its own slot number in `seen`; the check after the object uses the same
        // numbers, so the two must be changed together.
        if (k == "id") return seen.first(0) && r.read_u64(item.id);
        if (k == "name") return seen.first(1) && r.read_string(item.name);
        if (k == "first_air_date")
          return seen.first(2) && detail::read_nullable_string(r, item.first_air_date);
        if (k == "origin_country") {
          return seen.first(3) && r.array([&] {
            std::string code;
            if (!r.read_string(code)) return false;
            item.origin_country.push_back(std::move(code));
            return true;
          });
        }
        return r.skip();
      });
      // Slots 0 and 1 are id and name, which every item needs. The air date and the countries may
      // be missing and then keep their defaults. One incomplete item fails the whole reply.
      if (!read || !seen.has(0) || !seen.has(1)) return false;
      results.push_back(std::move(item));
      return true;
    });
  }) && r.finish();
  // Items read before a failure are dropped with it, so a caller never gets a partial list.
  if (!ok) return std::nullopt;
  return results;
}

// Works like decode_search_tv, with "episodes" as the array. A number and a name are required for
// each episode, while the air date may be absent.
std::optional<std::vector<SeasonEpisode>> decode_season(std::string_view body) {
  JsonReader r(body);
  std::vector<SeasonEpisode> episodes;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "episodes") return r.skip();
    return top.first(0) && r.array([&] {
      SeasonEpisode item;
      // Read at 64 bits so that a number beyond 32 bits still reads, then narrowed once the item
      // is known to be complete. Negative numbers survive the narrowing: -1 becomes 2^64 - 1,
      // whose low 32 bits read as -1 again.
      std::int64_t number = 0;
      Seen seen;
      const bool read = r.object([&](std::string_view k) {
        if (k == "episode_number") return seen.first(0) && r.read_i64(number);
        if (k == "name") return seen.first(1) && r.read_string(item.title);
        if (k == "air_date") return seen.first(2) && detail::read_nullable_string(r, item.air_date);
        return r.skip();
      });
      if (!read || !seen.has(0) || !seen.has(1)) return false;
      // The low 32 bits, read as a signed number: 2^32 + 2 is episode 2.
      item.number =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(number)));
      episodes.push_back(std::move(item));
      return true;
    });
  }) && r.finish();
  if (!ok) return std::nullopt;
  return episodes;
}

// The movie counterpart of decode_search_tv: the name is under "title" and the date under
// "release_date".
std::optional<std::vector<MovieResult>> decode_search_movie(std::string_view body) {
  JsonReader r(body);
  std::vector<MovieResult> results;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "results") return r.skip();
    return top.first(0) && r.array([&] {
      MovieResult item;
      Seen seen;
      const bool read = r.object([&](std::string_view k) {
        if (k == "id") return seen.first(0) && r.read_u64(item.id);
        if (k == "title") return seen.first(1) && r.read_string(item.title);
        if (k == "release_date")
          return seen.first(2) && detail::read_nullable_string(r, item.release_date);
        return r.skip();
      });
      // A movie without a release date is kept; one without an id or a title makes the whole
      // answer nullopt.
      if (!read || !seen.has(0) || !seen.has(1)) return false;
      results.push_back(std::move(item));
      return true;
    });
  }) && r.finish();
  if (!ok) return std::nullopt;
  return results;
}

}  // namespace ot::core::web::tmdb
