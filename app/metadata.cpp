// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/metadata.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include <fmt/format.h>

#include "core/similarity.h"
#include "core/text.h"

namespace ot::app::metadata {
namespace {

namespace web = core::web;

// What a series candidate is called and how its season is asked for, per service.
std::string_view name_of(const web::tmdb::TvResult& r) {
  return r.name;
}
std::string_view name_of(const web::tvmaze::TvResult& r) {
  return r.name;
}
std::string_view name_of(const web::omdb::Candidate& r) {
  return r.title;
}
std::uint64_t key_of(const web::tmdb::TvResult& r) {
  return r.id;
}
std::uint64_t key_of(const web::tvmaze::TvResult& r) {
  return r.id;
}
std::string key_of(const web::omdb::Candidate& r) {
  return r.imdb_id;
}

std::string_view source_of(const web::tmdb::TmdbClient&) {
  return "TMDB";
}
std::string_view source_of(const web::tvmaze::TvmazeClient&) {
  return "TVmaze";
}
std::string_view source_of(const web::omdb::OmdbClient&) {
  return "OMDb";
}

template <typename Candidate, typename Title>
std::optional<std::size_t> best_of(std::string_view query, const std::vector<Candidate>& candidates,
                                   Title title) {
  std::vector<std::string_view> titles;
  titles.reserve(candidates.size());
  for (const auto& c : candidates) titles.push_back(title(c));
  return core::best_candidate(query, titles);
}

// The first-air year of a series candidate, where the service says it.
// (value_or would hand back a copy, and the view would outlive it.)
std::string_view year_of(const web::tmdb::TvResult& r) {
  return r.first_air_date ? std::string_view(*r.first_air_date).substr(0, 4) : std::string_view();
}
std::string_view year_of(const web::tvmaze::TvResult& r) {
  return r.premiered ? std::string_view(*r.premiered).substr(0, 4) : std::string_view();
}
std::string_view year_of(const web::omdb::Candidate& r) {
  return std::string_view(r.year).substr(0, 4);
}
// Whether the candidate comes from the country of `code` (ISO 3166-1, upper case).
bool from_country(const web::tmdb::TvResult& r, std::string_view code) {
  return std::find(r.origin_country.begin(), r.origin_country.end(), code) !=
         r.origin_country.end();
}
bool from_country(const web::tvmaze::TvResult& r, std::string_view code) {
  return r.country == code;
}
bool from_country(const web::omdb::Candidate&, std::string_view) {
  return false;  // a search hit says nothing of its country
}

// A series name that ends in a word telling same-named shows apart.
struct Tail {
  std::string_view base;  // the name without the tail and the blanks before it
  std::optional<std::string_view> year;
  std::optional<std::string_view> country;  // as ISO 3166-1 writes it: UK is GB
};

std::optional<Tail> split_tail(std::string_view name) {
  const std::string_view trimmed = core::text::trim(name);
  const auto blank = trimmed.find_last_of(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view base = core::text::trim(trimmed.substr(0, blank));
  std::string_view word = trimmed.substr(blank + 1);
  if (base.empty()) return std::nullopt;
  if (word.size() > 2 && word.front() == '(' && word.back() == ')')
    word = word.substr(1, word.size() - 2);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (word.size() == 4 && (word.starts_with("19") || word.starts_with("20")) && digit(word[2]) &&
      digit(word[3]))
    return Tail{base, word, std::nullopt};
  static constexpr std::array<std::string_view, 6> kCountries{"US", "UK", "GB", "AU", "CA", "NZ"};
  if (std::find(kCountries.begin(), kCountries.end(), word) != kCountries.end())
    return Tail{base, std::nullopt, word == "UK" ? std::string_view("GB") : word};
  return std::nullopt;
}

// The candidate to take for `tail`, among those the search by its base found; nullopt when none
// qualifies.
template <typename Candidate>
std::optional<std::size_t> pick_for_tail(const Tail& tail, const std::vector<Candidate>& found) {
  std::vector<std::string_view> titles;
  titles.reserve(found.size());
  for (const auto& c : found) titles.push_back(name_of(c));
  const auto best = core::best_candidates(tail.base, titles);
  if (best.empty()) return std::nullopt;
  for (const std::size_t i : best) {
    if (tail.year && year_of(found[i]) == *tail.year) return i;
    if (tail.country && from_country(found[i], *tail.country)) return i;
  }
  return best.front();
}

template <typename Client>
tl::expected<SeriesMemo::Chosen, std::string> choose_series(const Client& client,
                                                            std::string_view series_name) {
  const auto chosen = [](const auto& c) {
    return SeriesMemo::Chosen{std::string(name_of(c)), key_of(c)};
  };
  if (const auto tail = split_tail(series_name)) {
    auto found = client.search_tv(tail->base);
    if (!found) return tl::make_unexpected(found.error().display_text());
    if (const auto pick = pick_for_tail(*tail, *found)) return chosen((*found)[*pick]);
  }
  auto found = client.search_tv(series_name);
  if (!found) return tl::make_unexpected(found.error().display_text());
  const auto best = best_of(series_name, *found, [](const auto& c) { return name_of(c); });
  if (!best) return tl::make_unexpected(fmt::format("no {} match for \"{}\"", source_of(client), series_name));
  return chosen((*found)[*best]);
}

using Episodes = tl::expected<std::vector<web::SeasonEpisode>, std::string>;

}  // namespace

bool SeriesMemo::search_failed(std::string_view series_name) const {
  const auto it = searches.find(series_name);
  return it != searches.end() && !it->second;
}

std::string_view AnyTvClient::source_name() const {
  return std::visit([](const auto& c) { return source_of(c); }, client_);
}

tl::expected<SeasonResult, std::string> AnyTvClient::fetch_season(std::string_view series_name,
                                                                  std::int32_t season,
                                                                  SeriesMemo* memo) const {
  return fetch_season_as_sent(series_name, season, memo).map_error([&](std::string error) {
    return web::hide_credentials(std::move(error), credentials_);
  });
}

tl::expected<SeasonResult, std::string> AnyTvClient::fetch_season_as_sent(
    std::string_view series_name, std::int32_t season, SeriesMemo* memo) const {
  return std::visit(
      [&](const auto& client) -> tl::expected<SeasonResult, std::string> {
        using Client = std::decay_t<decltype(client)>;
        tl::expected<SeriesMemo::Chosen, std::string> chosen;
        if (memo == nullptr) {
          chosen = choose_series(client, series_name);
        } else {
          auto known = memo->searches.find(series_name);
          if (known == memo->searches.end())
            known = memo->searches.emplace(std::string(series_name), choose_series(client, series_name)).first;
          chosen = known->second;
        }
        if (!chosen) return tl::make_unexpected(chosen.error());

        Episodes episodes;
        if constexpr (std::is_same_v<Client, web::tvmaze::TvmazeClient>) {
          // The whole show comes in one reply: every season of it is cut from the same list.
          const auto id = std::get<std::uint64_t>(chosen->key);
          using All = tl::expected<std::vector<web::tvmaze::EpisodeResult>, std::string>;
          const auto fetch_all = [&]() -> All {
            auto all = client.all_episodes(id);
            if (!all) return tl::make_unexpected(all.error().display_text());
            return std::move(*all);
          };
          All fetched;
          const All* all = &fetched;
          if (memo != nullptr) {
            auto it = memo->tvmaze_episodes.find(id);
            if (it == memo->tvmaze_episodes.end()) it = memo->tvmaze_episodes.emplace(id, fetch_all()).first;
            all = &it->second;
          } else {
            fetched = fetch_all();
          }
          if (!*all) return tl::make_unexpected(all->error());
          episodes = web::tvmaze::season_of(**all, season);
        } else {
          using Key = std::conditional_t<std::is_same_v<Client, web::omdb::OmdbClient>, std::string,
                                         std::uint64_t>;
          auto fetched = client.season_episodes(std::get<Key>(chosen->key), season);
          if (!fetched) return tl::make_unexpected(fetched.error().display_text());
          episodes = std::move(*fetched);
        }
        SeasonResult result{chosen->name, {}};
        result.episodes.reserve(episodes->size());
        for (auto& e : *episodes)
          result.episodes.push_back({std::move(e.title), std::move(e.air_date), e.number});
        return result;
      },
      client_);
}

std::string_view AnyMovieClient::source_name() const {
  return std::visit([](const auto& c) { return source_of(c); }, client_);
}

MovieLookup AnyMovieClient::lookup_movie(std::string_view title,
                                         std::optional<std::int32_t> year) const {
  return lookup_movie_as_sent(title, year).map_error([&](std::string error) {
    return web::hide_credentials(std::move(error), credentials_);
  });
}

MovieLookup AnyMovieClient::lookup_movie_as_sent(std::string_view title,
                                                 std::optional<std::int32_t> year) const {
  if (const auto* tmdb = std::get_if<web::tmdb::TmdbClient>(&client_)) {
    auto found = tmdb->search_movie(title, year);
    if (!found) return tl::make_unexpected(found.error().display_text());
    const auto best = best_of(
        title, *found, [](const web::tmdb::MovieResult& r) { return std::string_view(r.title); });
    if (!best) return std::optional<MovieMatch>();
    auto& chosen = (*found)[*best];
    return MovieMatch{std::move(chosen.title), std::move(chosen.release_date)};
  }
  const auto& omdb = std::get<web::omdb::OmdbClient>(client_);
  auto found = omdb.search_movie(title, year);
  if (!found) return tl::make_unexpected(found.error().display_text());
  const auto best = best_of(
      title, *found, [](const web::omdb::Candidate& c) { return std::string_view(c.title); });
  if (!best) return std::optional<MovieMatch>();
  auto& chosen = (*found)[*best];
  // The year is not sent again: the detail record is asked for by id alone.
  const auto detail = omdb.lookup_movie(chosen.imdb_id);
  if (!detail) return tl::make_unexpected(detail.error().display_text());
  return MovieMatch{std::move(chosen.title), web::omdb::parse_release_date(detail->released)};
}

}  // namespace ot::app::metadata
