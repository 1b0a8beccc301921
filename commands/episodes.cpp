// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/episodes.h"

#include "app/metadata.h"
#include "core/text.h"

namespace ot::commands {

// Turns a series name and a season number into one JSON answer. list_episodes settles the outcome
// in steps that each return early on failure, passing on the text of a failed client build or
// fetch unchanged, and browse_episodes hands the result to the to_json overloads. These write a
// "status" to branch on, and each row carries all its keys, with null for an unknown air date.
core::Json to_json(const EpisodeRow& row) {
  core::Json j = core::Json::object();
  j["episodeNumber"] = row.episode_number;
  j["title"] = row.title;
  j["airDate"] = core::json::or_null(row.air_date);
  return j;
}

core::Json to_json(const EpisodeListOutcome& outcome) {
  core::Json j = core::Json::object();
  if (const auto* found = std::get_if<EpisodeListFound>(&outcome)) {
    j["status"] = "found";
    j["seriesName"] = found->series_name;
    core::Json rows = core::Json::array();
    for (const auto& row : found->episodes) rows.push_back(to_json(row));
    j["episodes"] = std::move(rows);
  } else {
    j["status"] = "failed";
    // Not found means failed while the variant has two alternatives; a third would make this
    // std::get throw.
    j["error"] = std::get<EpisodeListFailed>(outcome).error;
  }
  return j;
}

EpisodeListOutcome list_episodes(const Host& app, std::string_view series_query,
                                 std::int32_t season) {
  const std::string_view name = core::text::trim(series_query);
  if (name.empty()) return EpisodeListFailed{std::string(kEnterSeriesNameText)};
  const auto client = app::metadata::build_tv_client(app);
  if (!client) return EpisodeListFailed{client.error()};
  auto fetched = client->fetch_season(name, season);
  if (!fetched) return EpisodeListFailed{std::move(fetched).error()};
  // From here the fetched season is moved apart, name first and then each episode's texts, so
  // `fetched` must not be read after the loop.
  EpisodeListFound found{std::move(fetched->series_name), {}};
  found.episodes.reserve(fetched->episodes.size());
  for (auto& e : fetched->episodes)
    found.episodes.push_back({e.number, std::move(e.title), std::move(e.air_date)});
  return found;
}

core::Json browse_episodes(const Host& app, const std::string& series_query, std::int32_t season) {
  return to_json(list_episodes(app, series_query, season));
}

}  // namespace ot::commands
