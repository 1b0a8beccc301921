#include "cli/cli_plan.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/cli_names.h"
#include "core/bindings.h"
#include "core/matching.h"
#include "core/paths.h"
#include "core/text.h"

namespace ot::cli {
namespace {

std::string pad_two(std::int32_t n) {
  return fmt::format("{:02}", n);
}

// The first `count` characters (code points) of the text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < count && i < text.size(); ++seen) {
    static_cast<void>(core::text::next_char(text, i));
  }
  return std::string(text.substr(0, i));
}

using SeasonOutcome = tl::expected<app::metadata::SeasonResult, std::string>;
using SeasonCache = std::map<std::pair<std::string, std::int32_t>, SeasonOutcome>;
using MovieCache =
    std::map<std::pair<std::string, std::optional<std::int32_t>>, app::metadata::MovieLookup>;

// Said once per lookup: the cache answers the later files of the same key.
void warn_lookup_failed(Console& console, std::string_view query, std::string_view source,
                        std::string_view error) {
  console.err(
      fmt::format("warning: couldn't look up {} on {} ({}) - using what the file name says\n",
                  console.err_text(query), source, console.err_text(error)));
}

struct TvLookups {
  SeasonCache seasons;
  // A series whose search failed is not searched again for its other seasons: a service that
  // does not answer costs one wait per series, and its warning is said once.
  app::metadata::FailedSearches failed_searches;
};

void bind_episode(core::Bindings& b, const core::EpisodeGuess& guess,
                  const app::metadata::AnyTvClient* tv, TvLookups& lookups, Console& console) {
  const std::string season = std::to_string(guess.season);
  b["n"] = guess.series_name;
  b["s00e00"] = guess.season_episode_label();
  b["season"] = season;
  b["episode"] = std::to_string(guess.episode);
  b["show name"] = guess.series_name;
  b["season number"] = season;
  b["episode number"] = pad_two(guess.episode);
  if (tv == nullptr) return;

  auto key = std::make_pair(guess.series_name, guess.season);
  auto it = lookups.seasons.find(key);
  if (it == lookups.seasons.end()) {
    // Failures are kept too, so a season that can't be had costs one lookup.
    const bool searched_before = lookups.failed_searches.contains(guess.series_name);
    it = lookups.seasons
             .emplace(std::move(key),
                      tv->fetch_season(guess.series_name, guess.season, &lookups.failed_searches))
             .first;
    if (!it->second && !searched_before)
      warn_lookup_failed(console, guess.series_name, tv->source_name(), it->second.error());
  }
  const SeasonOutcome& outcome = it->second;
  if (!outcome) return;
  for (const auto& ep : outcome->episodes) {
    if (ep.number != guess.episode) continue;
    b["n"] = outcome->series_name;
    b["t"] = ep.title;
    b["show name"] = outcome->series_name;
    b["episode name"] = ep.title;
    if (ep.air_date) b["airdate"] = *ep.air_date;
    return;
  }
}

void bind_movie(core::Bindings& b, const core::MovieGuess& guess,
                const app::metadata::AnyMovieClient* movie, MovieCache& cache, Console& console) {
  b["n"] = guess.title;
  b["movie name"] = guess.title;
  if (guess.year) {
    const std::string year = std::to_string(*guess.year);
    b["y"] = year;
    b["year"] = year;
  }
  if (movie == nullptr) return;
  auto key = std::make_pair(guess.title, guess.year);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(std::move(key), movie->lookup_movie(guess.title, guess.year)).first;
    if (!it->second)
      warn_lookup_failed(console, guess.title, movie->source_name(), it->second.error());
  }
  const app::metadata::MovieLookup& found = it->second;
  if (!found || !*found) return;  // no match or an error: the guess stands
  const auto& match = **found;
  b["n"] = match.title;
  b["movie name"] = match.title;
  if (match.release_date) {
    b["airdate"] = *match.release_date;
    if (!guess.year) {
      const std::string year = first_chars(*match.release_date, 4);
      b["y"] = year;
      b["year"] = year;
    }
  }
}

}  // namespace

std::vector<core::RenamePlanItem> build_plan(std::vector<std::string> files,
                                             const core::format::ExpressionFormat& format,
                                             const app::metadata::AnyTvClient* tv,
                                             const app::metadata::AnyMovieClient* movie,
                                             Console& console) {
  std::vector<core::RenamePlanItem> plan;
  plan.reserve(files.size());
  TvLookups tv_lookups;
  MovieCache movie_cache;
  for (auto& file : files) {
    const std::string input = guess_input(file);
    StemExt names = split_stem_ext(file);
    core::Bindings b;
    b["name"] = std::move(names.stem);
    b["ext"] = names.ext;
    if (const auto info = core::guess_release_info(input)) core::insert_release_bindings(b, *info);
    if (const auto episode = core::guess_episode(input)) {
      bind_episode(b, *episode, tv, tv_lookups, console);
    } else if (const auto film = core::guess_movie(input)) {
      bind_movie(b, *film, movie, movie_cache, console);
    }

    // Rendering straight from the text bindings gives what string_bindings would, minus a copy.
    auto rendered = format.format(b);
    if (!rendered) {
      console.err(fmt::format("warning: couldn't render a name for {} ({}) - skipping\n",
                              console.err_text(core::lossy_utf8(file)),
                              console.err_text(rendered.error().text())));
      continue;
    }
    std::string new_name = std::move(*rendered);
    if (!names.ext.empty()) {
      new_name.push_back('.');
      new_name.append(names.ext);
    }
    plan.push_back(core::RenamePlanItem{std::move(file), std::move(new_name)});
  }
  return plan;
}

}  // namespace ot::cli
