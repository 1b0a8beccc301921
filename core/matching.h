// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a media file's name says: an episode (series, season, episode), a movie (title, year)
// and release tags (resolution, source, codecs, group). Ten fixed patterns and nothing else: no
// lookup, no files, no settings, so every guess is a pure function of the name and safe on any
// thread. The names are passed with their extension ("Show.S01E02.mkv").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bindings.h"
#include "core/json.h"
#include "core/regex.h"

namespace ot::core {

struct EpisodeGuess {
  std::string series_name;   // may be empty ("S01E02.mkv")
  std::int32_t season = 0;   // 0 to 9999
  std::int32_t episode = 0;  // 0 to 999

  // "S01E02": both numbers with at least two digits, never cut ("S2010E01", "S01E100").
  [[nodiscard]] std::string season_episode_label() const;

  friend bool operator==(const EpisodeGuess&, const EpisodeGuess&) = default;
};

struct MovieGuess {
  std::string title;                 // never empty
  std::optional<std::int32_t> year;  // 1900 to 2099

  friend bool operator==(const MovieGuess&, const MovieGuess&) = default;
};

// At least one member is present, and a present member is never empty.
struct ReleaseInfo {
  std::optional<std::string> resolution;   // lower case: "1080p"
  std::optional<std::string> source;       // stored form: "WEB-DL"
  std::optional<std::string> video_codec;  // stored form: "H.264"
  std::optional<std::string> audio_codec;  // stored form: "DDP5.1"
  std::optional<std::string> group;        // as written in the name

  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// Any text is accepted (invalid UTF-8 is read with U+FFFD in place of each bad sequence).
[[nodiscard]] std::optional<EpisodeGuess> guess_episode(std::string_view filename);
[[nodiscard]] std::optional<MovieGuess> guess_movie(std::string_view filename);
[[nodiscard]] std::optional<ReleaseInfo> guess_release_info(std::string_view filename);

// '.' and '_' become blanks, white space, '-' and '.' go from both ends, and every run of white
// space inside becomes one blank.
[[nodiscard]] std::string clean_series_name(std::string_view text);
// clean_series_name, then white space and opening brackets "([{" go from the end.
[[nodiscard]] std::string clean_movie_title(std::string_view text);

// Sets the binding names of each present member ("vf" and "resolution", "source", "vc" and
// "video codec", "ac" and "audio codec", "group" and "release group"); absent members leave
// whatever the map holds.
void insert_release_bindings(Bindings& bindings, const ReleaseInfo& info);

// Stored forms of the tags; a key the table does not know keeps the matched text.
[[nodiscard]] std::string stored_source(std::string_view matched);
[[nodiscard]] std::string stored_video_codec(std::string_view matched);
[[nodiscard]] std::string stored_audio_codec(std::string_view matched);

// The ten recognition patterns, each compiled on first use and shared read-only afterwards.
[[nodiscard]] const Regex& season_episode_pattern();
[[nodiscard]] const Regex& s00e00_pattern();
[[nodiscard]] const Regex& sxe_pattern();
[[nodiscard]] const Regex& year_pattern();
[[nodiscard]] const Regex& quality_token_pattern();
[[nodiscard]] const Regex& resolution_pattern();
[[nodiscard]] const Regex& source_pattern();
[[nodiscard]] const Regex& video_codec_pattern();
[[nodiscard]] const Regex& audio_codec_pattern();
[[nodiscard]] const Regex& release_group_pattern();

// Every member in declared order, camelCase names, absent values as null.
[[nodiscard]] Json to_json(const EpisodeGuess& guess);
[[nodiscard]] Json to_json(const MovieGuess& guess);
[[nodiscard]] Json to_json(const ReleaseInfo& info);

}  // namespace ot::core
