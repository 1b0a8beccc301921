// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings store: settings.json in the per-user configuration directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_handle.h"
#include "core/json.h"

namespace ot::app {

enum class TvMetadataSource { Tmdb, Tvmaze, Omdb };  // "tmdb" | "tvmaze" | "omdb"
enum class MovieMetadataSource { Tmdb, Omdb };       // "tmdb" | "omdb"

// Exactly these strings, case-sensitive; the error texts never repeat what was given.
[[nodiscard]] core::Json to_json(TvMetadataSource source);
[[nodiscard]] core::Json to_json(MovieMetadataSource source);
[[nodiscard]] tl::expected<TvMetadataSource, std::string> parse_tv_metadata_source(
    const core::Json& value);
[[nodiscard]] tl::expected<MovieMetadataSource, std::string> parse_movie_metadata_source(
    const core::Json& value);

namespace settings {

// Members in the order the file writes them.
struct StoredSettings {
  std::optional<std::string> tmdb_token;
  std::optional<std::string> omdb_api_key;
  TvMetadataSource tv_metadata_source = TvMetadataSource::Tmdb;
  MovieMetadataSource movie_metadata_source = MovieMetadataSource::Tmdb;
  std::optional<std::string> opensubtitles_api_key;
  std::optional<std::string> opensubtitles_username;
  std::optional<std::string> opensubtitles_password;
  std::optional<std::string> last_naming_scheme;
  std::optional<std::string> last_movie_naming_scheme;
  std::optional<std::string> theme;

  bool operator==(const StoredSettings&) const = default;
};

// What the credential getters answer for a stored credential: it stands for one, shows none.
inline constexpr std::string_view kStoredCredentialPlaceholder =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The settings file in the configuration directory, which is created when missing.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app);

// Never fails: a missing or unreadable file gives the defaults.
[[nodiscard]] StoredSettings load(const AppHandle& app);

// Writes the whole record (all ten members, pretty-printed, mode 0600) in place of the file.
// Errors: the configuration directory's texts, or "couldn't write <path>: <system error>".
[[nodiscard]] tl::expected<void, std::string> save(const AppHandle& app,
                                                   const StoredSettings& settings);

// Load, change and save under the process-wide lock and the configuration folder's, so
// concurrent changes, from this process or another, lose no update.
// Errors: those of `save`.
[[nodiscard]] tl::expected<void, std::string> update(
    const AppHandle& app, const std::function<void(StoredSettings&)>& change);

// The file's text as `save` writes it, and the reading rules of `load` (nullopt: unreadable).
[[nodiscard]] std::string to_file_text(const StoredSettings& settings);
[[nodiscard]] std::optional<StoredSettings> parse_file_text(std::string_view text);

// In-process accessors: load, then the member exactly as stored when it holds anything but
// white space, else nullopt. Every call reads the file afresh.
[[nodiscard]] std::optional<std::string> tmdb_token(const AppHandle& app);
[[nodiscard]] std::optional<std::string> omdb_api_key(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_api_key(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_username(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_password(const AppHandle& app);

// Every credential stored in `settings` (TMDB token, OMDb key, OpenSubtitles key and
// password) that holds anything but white space, for hiding them in error texts.
[[nodiscard]] std::vector<std::string> credentials(const StoredSettings& settings);

// Command-line lookups: read settings.json by the same directory rule without creating or
// writing anything; nullopt (none) on any failure or a blank value. Print nothing.
[[nodiscard]] std::optional<std::string> cli_tmdb_token();
[[nodiscard]] std::optional<std::string> cli_omdb_api_key();
[[nodiscard]] std::vector<std::string> cli_credentials();

}  // namespace settings
}  // namespace ot::app
