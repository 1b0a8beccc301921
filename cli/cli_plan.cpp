// SPDX-License-Identifier: GPL-3.0-or-later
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

constexpr std::size_t kMaxErrorChars = 300;

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// An error text as one line of a warning: a service's reply (a proxy's whole HTML page, say)
// may be long and hold line breaks. Its first 300 characters, then "…" when there were more,
// with every control character written as a blank.
std::string one_line(std::string_view error) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t count = 0; i < error.size() && count < kMaxErrorChars; ++count) {
    const std::size_t start = i;
    const char32_t c = core::text::next_char(error, i);
    if (is_control(c))
      out.push_back(' ');
    else
      out.append(error.substr(start, i - start));
  }
  if (i < error.size()) out.append("\u2026");
  return out;
}

// A service's text as a binding value: a "/" in it would make a folder of the new name and a
// control character would go into the name itself. Only a "/" the naming scheme writes makes
// folders.
std::string from_service(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = core::text::next_char(text, i);
    if (c == '/')
      out.push_back('-');
    else if (!is_control(c))
      out.append(text.substr(start, i - start));
  }
  return out;
}

// Said once per lookup: the cache answers the later files of the same key.
void warn_lookup_failed(Console& console, std::string_view query, std::string_view source,
                        std::string_view error) {
  console.err(
      fmt::format("warning: couldn't look up {} on {} ({}) - using what the file name says\n",
                  console.err_text(query), source, console.err_text(one_line(error))));
}

struct TvLookups {
  SeasonCache seasons;
  // A series is searched once for all its seasons (and TVmaze's episode list fetched once): a
  // service that does not answer costs one wait per series, and its warning is said once.
  app::metadata::SeriesMemo series;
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
    const bool searched_before = lookups.series.search_failed(guess.series_name);
    it = lookups.seasons
             .emplace(std::move(key),
                      tv->fetch_season(guess.series_name, guess.season, &lookups.series))
             .first;
    if (!it->second && !searched_before)
      warn_lookup_failed(console, guess.series_name, tv->source_name(), it->second.error());
  }
  const SeasonOutcome& outcome = it->second;
  if (!outcome) return;
  for (const auto& ep : outcome->episodes) {
    if (ep.number != guess.episode) continue;
    const std::string series = from_service(outcome->series_name);
    const std::string title = from_service(ep.title);
    b["n"] = series;
    b["t"] = title;
    b["show name"] = series;
    b["episode name"] = title;
    if (ep.air_date) b["airdate"] = from_service(*ep.air_date);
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
  const std::string title = from_service(match.title);
  b["n"] = title;
  b["movie name"] = title;
  if (match.release_date) {
    const std::string date = from_service(*match.release_date);
    b["airdate"] = date;
    if (!guess.year) {
      const std::string year = first_chars(date, 4);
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
                                             Console& console, std::vector<std::string>* unnamed) {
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
      if (unnamed != nullptr) unnamed->push_back(std::move(file));
      continue;
    }
    // Made at its final size: a plan of many files holds every new name to the end of the run.
    std::string new_name;
    new_name.reserve(rendered->size() + (names.ext.empty() ? 0 : 1 + names.ext.size()));
    new_name.append(*rendered);
    if (!names.ext.empty()) {
      new_name.push_back('.');
      new_name.append(names.ext);
    }
    plan.push_back(core::RenamePlanItem{std::move(file), std::move(new_name)});
  }
  return plan;
}

}  // namespace ot::cli
