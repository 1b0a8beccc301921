// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Episodes panel's command: the episodes of one season of a series, from the TV database
// chosen in the settings. Every failure is inside the answer; the command never fails as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/host.h"
#include "core/json.h"

namespace ot::commands {

inline constexpr std::string_view kEnterSeriesNameText = "Enter a series name to search for.";

struct EpisodeRow {
  std::int32_t episode_number = 0;
  std::string title;
  std::optional<std::string> air_date;
  bool operator==(const EpisodeRow&) const = default;
};

struct EpisodeListFound {
  std::string series_name;
  std::vector<EpisodeRow> episodes;  // in the service's order
  bool operator==(const EpisodeListFound&) const = default;
};

struct EpisodeListFailed {
  std::string error;
  bool operator==(const EpisodeListFailed&) const = default;
};

using EpisodeListOutcome = std::variant<EpisodeListFound, EpisodeListFailed>;

// {"episodeNumber", "title", "airDate"}
[[nodiscard]] core::Json to_json(const EpisodeRow& row);
// {"status": "found", "seriesName", "episodes"} | {"status": "failed", "error"}
[[nodiscard]] core::Json to_json(const EpisodeListOutcome& outcome);

// The query is trimmed first; a blank one is answered at once, without reading the settings.
// Then the season fetch of the chosen source with the trimmed name and the season as given.
[[nodiscard]] EpisodeListOutcome list_episodes(const Host& app, std::string_view series_query,
                                               std::int32_t season);
// list_episodes as the page's JSON.
[[nodiscard]] core::Json browse_episodes(const Host& app, const std::string& series_query,
                                         std::int32_t season);

}  // namespace ot::commands
