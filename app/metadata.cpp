#include "app/metadata.h"

#include <fmt/format.h>

#include "core/similarity.h"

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
std::string_view key_of(const web::omdb::Candidate& r) {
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

}  // namespace

std::string_view AnyTvClient::source_name() const {
  return std::visit([](const auto& c) { return source_of(c); }, client_);
}

tl::expected<SeasonResult, std::string> AnyTvClient::fetch_season(
    std::string_view series_name, std::int32_t season, FailedSearches* failed_searches) const {
  if (failed_searches != nullptr) {
    if (const auto it = failed_searches->find(series_name); it != failed_searches->end())
      return tl::make_unexpected(it->second);
  }
  const auto search_failed = [&](std::string error) {
    if (failed_searches != nullptr) failed_searches->emplace(std::string(series_name), error);
    return tl::make_unexpected(std::move(error));
  };
  return std::visit(
      [&](const auto& client) -> tl::expected<SeasonResult, std::string> {
        auto found = client.search_tv(series_name);
        if (!found) return search_failed(found.error().display_text());
        const auto best = best_of(series_name, *found, [](const auto& c) { return name_of(c); });
        if (!best)
          return search_failed(
              fmt::format("no {} match for \"{}\"", source_of(client), series_name));
        const auto& chosen = (*found)[*best];
        auto episodes = client.season_episodes(key_of(chosen), season);
        if (!episodes) return tl::make_unexpected(episodes.error().display_text());
        SeasonResult result{std::string(name_of(chosen)), {}};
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
