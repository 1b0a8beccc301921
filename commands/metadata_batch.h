// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Fetch Data batches: many files' guesses in, one result per file out, in order. A batch
// never fails as a whole; each result says "found", "notFound" or "failed". Requests go one
// after another, and no question goes out twice in one batch: the TV batch asks each distinct
// (series query, season) once and answers every file of that season from the same reply, a
// failure included; each series is searched once (TVmaze: its episode list fetched once) for
// all its seasons; the movie batch looks each distinct (title query, year) up once.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "app/metadata.h"
#include "commands/host.h"
#include "core/json.h"

namespace ot::commands {

class TaskRuntime;  // commands/runtime.h

namespace metadata_batch {

using app::metadata::AnyMovieClient;
using app::metadata::AnyTvClient;

// One file's TV question. `id` is the page's key, echoed and never interpreted (nor unique).
struct FetchQuery {
  std::string id;
  std::string series_query;  // used exactly as received
  std::int32_t season = 0;
  std::int32_t episode = 0;
  bool operator==(const FetchQuery&) const = default;
};

// One file's movie question.
struct MovieFetchQuery {
  std::string id;
  std::string title_query;  // used exactly as received
  std::optional<std::int32_t> year;
  bool operator==(const MovieFetchQuery&) const = default;
};

struct EpisodeFound {
  std::string series_name;
  std::string episode_title;
  std::optional<std::string> air_date;
  bool operator==(const EpisodeFound&) const = default;
};

struct MovieFound {
  std::string title;
  std::optional<std::string> release_date;
  bool operator==(const MovieFound&) const = default;
};

struct NotFound {
  bool operator==(const NotFound&) const = default;
};

struct Failed {
  std::string error;  // shown to the user
  bool operator==(const Failed&) const = default;
};

using FetchOutcome = std::variant<EpisodeFound, NotFound, Failed>;
using MovieFetchOutcome = std::variant<MovieFound, NotFound, Failed>;

struct FetchResult {
  std::string id;
  FetchOutcome outcome;
  bool operator==(const FetchResult&) const = default;
};

struct MovieFetchResult {
  std::string id;
  MovieFetchOutcome outcome;
  bool operator==(const MovieFetchResult&) const = default;
};

// {"id", "seriesQuery", "season", "episode"}, all required; {"id", "titleQuery", "year"} with
// `year` an optional signed 32-bit integer (absent or null: none).
[[nodiscard]] tl::expected<FetchQuery, std::string> parse_fetch_query(const core::Json& value);
[[nodiscard]] tl::expected<MovieFetchQuery, std::string> parse_movie_fetch_query(
    const core::Json& value);

// {"status": "found", "seriesName", "episodeTitle", "airDate"} | {"status": "notFound"} |
// {"status": "failed", "error"}; the movie form has "title" and "releaseDate".
[[nodiscard]] core::Json to_json(const FetchOutcome& outcome);
[[nodiscard]] core::Json to_json(const MovieFetchOutcome& outcome);
[[nodiscard]] core::Json to_json(const FetchResult& result);       // {"id", "outcome"}
[[nodiscard]] core::Json to_json(const MovieFetchResult& result);  // {"id", "outcome"}

// Every query "failed" with `message`, in order.
[[nodiscard]] std::vector<FetchResult> failed_all(const std::vector<FetchQuery>& queries,
                                                  const std::string& message);
[[nodiscard]] std::vector<MovieFetchResult> failed_all_movies(
    const std::vector<MovieFetchQuery>& queries, const std::string& message);

// The batches themselves, strictly one request at a time, each question asked once: the TV
// batch keeps each season's answer (or error) for the rest of the batch, keyed by the series
// query byte for byte and the season, and each search, season list and title record it asked
// for; the movie batch keeps each lookup's answer (or error), keyed by the title query byte for
// byte and the year.
[[nodiscard]] std::vector<FetchResult> run_fetch(AnyTvClient client,
                                                 std::vector<FetchQuery> queries);
[[nodiscard]] std::vector<MovieFetchResult> run_movie_fetch(AnyMovieClient client,
                                                            std::vector<MovieFetchQuery> queries);

}  // namespace metadata_batch

// The two commands: the client is built from the settings as they are now (a missing credential
// fails every query without a request), then the batch runs as a task of its own on `runtime`,
// awaited here. A batch that ends abnormally answers the empty list.
[[nodiscard]] core::Json fetch_metadata(const Host& app, TaskRuntime& runtime,
                                        std::vector<metadata_batch::FetchQuery> items);
[[nodiscard]] core::Json fetch_movie_metadata(const Host& app, TaskRuntime& runtime,
                                              std::vector<metadata_batch::MovieFetchQuery> items);

}  // namespace ot::commands
