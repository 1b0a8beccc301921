// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/metadata_batch.h"

#include <cstddef>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/try.h"
#include "commands/runtime.h"

namespace ot::commands {
namespace metadata_batch {
namespace {

using app::metadata::MovieLookup;
using app::metadata::SeasonResult;
using app::metadata::SeriesMemo;
using core::Json;

// The batch cache's key: the series query byte for byte, and the season as a number.
struct SeasonKey {
  std::string series_query;
  std::int32_t season = 0;
  bool operator==(const SeasonKey&) const = default;
};

struct SeasonKeyHash {
  std::size_t operator()(const SeasonKey& k) const noexcept {
    const std::size_t h = std::hash<std::string>{}(k.series_query);
    // Mixes the season into the text's hash, so the seasons of one series tend to land in
    // different buckets. Only fields that operator== compares may go in here: equal keys must hash
    // alike, or the cache would miss an answer it holds.
    return h ^ (std::hash<std::int32_t>{}(k.season) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

using SeasonAnswer = tl::expected<SeasonResult, std::string>;

// Picks one episode out of a whole season's answer. A season that failed gives its error to each
// episode asked of it; a season that loaded without the number gives NotFound. With episodes 1, 2
// and 3 loaded, asking for 5 is NotFound, not Failed. If a number occurs twice, the first entry
// wins.
FetchOutcome outcome_for(const SeasonAnswer& answer, std::int32_t episode) {
  if (!answer) return Failed{answer.error()};
  for (const auto& e : answer->episodes) {
    // The texts are copied, not moved: the answer stays in the batch's cache for later queries of
    // the same season.
    if (e.number == episode) return EpisodeFound{answer->series_name, e.title, e.air_date};
  }
  return NotFound{};
}

// Serves both outcome variants with one visitor. The branches are chosen at compile time, so a
// member such as o.title is only compiled for the type that has it.
template <typename Outcome>
Json outcome_json(const Outcome& outcome) {
  return std::visit(
      [](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        Json j = Json::object();
        if constexpr (std::is_same_v<T, EpisodeFound>) {
          j["status"] = "found";
          j["seriesName"] = o.series_name;
          j["episodeTitle"] = o.episode_title;
          j["airDate"] = core::json::or_null(o.air_date);
        } else if constexpr (std::is_same_v<T, MovieFound>) {
          j["status"] = "found";
          j["title"] = o.title;
          j["releaseDate"] = core::json::or_null(o.release_date);
        } else if constexpr (std::is_same_v<T, NotFound>) {
          j["status"] = "notFound";
        } else {
          // Takes every type not matched above, so a new alternative without an `error` member
          // stops the build here.
          j["status"] = "failed";
          j["error"] = o.error;
        }
        return j;
      },
      outcome);
}

template <typename Result>
Json result_json(const Result& result) {
  Json j = Json::object();
  // The id comes back as the query gave it, which ties an outcome to its question without counting
  // positions.
  j["id"] = result.id;
  j["outcome"] = to_json(result.outcome);
  return j;
}

template <typename Result>
Json list_json(const std::vector<Result>& results) {
  Json list = Json::array();
  for (const auto& r : results) list.push_back(to_json(r));
  return list;
}

}  // namespace

// Reads the members in order and returns at the first one that fails, so a caller gets either a
// complete query or an error text.
tl::expected<FetchQuery, std::string> parse_fetch_query(const core::Json& value) {
  FetchQuery q;
  q.id = OT_TRY(core::json::member<std::string>(value, "id"));
  q.series_query = OT_TRY(core::json::member<std::string>(value, "seriesQuery"));
  q.season = OT_TRY(core::json::member<std::int32_t>(value, "season"));
  q.episode = OT_TRY(core::json::member<std::int32_t>(value, "episode"));
  return q;
}

tl::expected<MovieFetchQuery, std::string> parse_movie_fetch_query(const core::Json& value) {
  MovieFetchQuery q;
  q.id = OT_TRY(core::json::member<std::string>(value, "id"));
  q.title_query = OT_TRY(core::json::member<std::string>(value, "titleQuery"));
  // Only the year may be absent; a missing id or title query fails the parse.
  q.year = OT_TRY(core::json::optional_member<std::int32_t>(value, "year"));
  return q;
}

Json to_json(const FetchOutcome& outcome) {
  return outcome_json(outcome);
}
Json to_json(const MovieFetchOutcome& outcome) {
  return outcome_json(outcome);
}
Json to_json(const FetchResult& result) {
  return result_json(result);
}
Json to_json(const MovieFetchResult& result) {
  return result_json(result);
}

// Takes the place of run_fetch when there is no client: one Failed per query, in the same order
// and with the same message, so the answer has the same shape as that of a batch that ran.
std::vector<FetchResult> failed_all(const std::vector<FetchQuery>& queries,
                                    const std::string& message) {
  std::vector<FetchResult> out;
  out.reserve(queries.size());
  for (const auto& q : queries) out.push_back({q.id, Failed{message}});
  return out;
}

std::vector<MovieFetchResult> failed_all_movies(const std::vector<MovieFetchQuery>& queries,
                                                const std::string& message) {
  std::vector<MovieFetchResult> out;
  out.reserve(queries.size());
  for (const auto& q : queries) out.push_back({q.id, Failed{message}});
  return out;
}

// Answers the queries one after another, in their order. Episodes 1 and 2 of season 1 and episode
// 1 of season 2 of one series make three results from two fetch_season calls, as the second query
// finds its season in the cache.
std::vector<FetchResult> run_fetch(AnyTvClient client, std::vector<FetchQuery> queries) {
  // Owned by this batch alone; an entry, success or error, is never retried within it. A series
  // is searched once for all its seasons, and TVmaze's episode list of a show fetched once: a
  // service that does not answer costs one wait per series.
  std::unordered_map<SeasonKey, SeasonAnswer, SeasonKeyHash> cache;
  // Declared outside the loop because it carries over between seasons, which the cache keeps
  // apart.
  SeriesMemo series;
  std::vector<FetchResult> out;
  out.reserve(queries.size());
  for (auto& q : queries) {
    SeasonKey key{q.series_query, q.season};
    auto it = cache.find(key);
    if (it == cache.end()) {
      auto answer = client.fetch_season(q.series_query, q.season, &series);
      it = cache.emplace(std::move(key), std::move(answer)).first;
    }
    // Only the id is moved out of the query, and this is its last use; the cached answer is read
    // in place.
    out.push_back({std::move(q.id), outcome_for(it->second, q.episode)});
  }
  return out;
}

std::vector<MovieFetchResult> run_movie_fetch(AnyMovieClient client,
                                              std::vector<MovieFetchQuery> queries) {
  // The files of one film (its parts, or a film beside its subtitles' name) ask the same
  // question: it goes out once, and its answer, a failure included, serves them all.
  std::map<std::pair<std::string, std::optional<std::int32_t>>, MovieLookup> asked;
  std::vector<MovieFetchResult> out;
  out.reserve(queries.size());
  for (auto& q : queries) {
    // The year is part of the question: the same title with 1995 and with no year are two keys and
    // go out as two lookups.
    auto key = std::make_pair(q.title_query, q.year);
    auto it = asked.find(key);
    if (it == asked.end())
      it = asked.emplace(std::move(key), client.lookup_movie(q.title_query, q.year)).first;
    const MovieLookup& lookup = it->second;
    // A lookup has two layers: no value at all is a failure, while a value that is itself empty
    // means the service answered without a film. The second case matches neither branch below and
    // keeps this NotFound.
    MovieFetchOutcome outcome = NotFound{};
    if (!lookup)
      outcome = Failed{lookup.error()};
    else if (*lookup)
      outcome = MovieFound{(*lookup)->title, (*lookup)->release_date};
    out.push_back({std::move(q.id), std::move(outcome)});
  }
  return out;
}

}  // namespace metadata_batch

// Builds the client on the calling thread, then moves it and the items into the task, which so
// holds no reference to `app` or to this call's locals. A client that can't be built is told per
// item, not as a failure of the command.
core::Json fetch_metadata(const Host& app, TaskRuntime& runtime,
                          std::vector<metadata_batch::FetchQuery> items) {
  auto client = app::metadata::build_tv_client(app);
  if (!client) return metadata_batch::list_json(metadata_batch::failed_all(items, client.error()));
  auto results =
      runtime.run_task([client = std::move(*client), items = std::move(items)]() mutable {
        // Moving out of the captures needs the lambda to be mutable, and leaves them spent: it can
        // run only once.
        return metadata_batch::run_fetch(std::move(client), std::move(items));
      });
  // No result from the task gives an empty list; the items were moved into it, so no failure per
  // item can be written any more.
  if (!results) return core::Json::array();
  return metadata_batch::list_json(*results);
}

core::Json fetch_movie_metadata(const Host& app, TaskRuntime& runtime,
                                std::vector<metadata_batch::MovieFetchQuery> items) {
  auto client = app::metadata::build_movie_client(app);
  // `items` is still whole here, since it is moved only when the task is made; this check has to
  // stay ahead of that.
  if (!client)
    return metadata_batch::list_json(metadata_batch::failed_all_movies(items, client.error()));
  auto results =
      runtime.run_task([client = std::move(*client), items = std::move(items)]() mutable {
        return metadata_batch::run_movie_fetch(std::move(client), std::move(items));
      });
  if (!results) return core::Json::array();
  return metadata_batch::list_json(*results);
}

}  // namespace ot::commands
