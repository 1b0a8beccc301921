#pragma once
// The settings store: settings.json in the per-user configuration directory.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/app_handle.h"

namespace ot::app {

enum class TvMetadataSource { Tmdb, Tvmaze, Omdb };  // "tmdb" | "tvmaze" | "omdb"
enum class MovieMetadataSource { Tmdb, Omdb };       // "tmdb" | "omdb"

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

// Never fails: a missing or unreadable file gives the defaults.
[[nodiscard]] StoredSettings load(const AppHandle& app);

// In-process accessors: load, then the member exactly as stored when it holds anything but
// white space, else nullopt. Every call reads the file afresh.
[[nodiscard]] std::optional<std::string> tmdb_token(const AppHandle& app);
[[nodiscard]] std::optional<std::string> omdb_api_key(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_api_key(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_username(const AppHandle& app);
[[nodiscard]] std::optional<std::string> opensubtitles_password(const AppHandle& app);

// Command-line lookups: read settings.json by the same directory rule without creating or
// writing anything; nullopt on any failure or a blank value. Print nothing.
[[nodiscard]] std::optional<std::string> cli_tmdb_token();
[[nodiscard]] std::optional<std::string> cli_omdb_api_key();

}  // namespace settings
}  // namespace ot::app
