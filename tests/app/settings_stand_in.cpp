// Stand-in for the settings store's accessors, which live on another branch: just enough of
// settings.json to build the metadata clients in these tests. Delete this file once the real
// settings store is in the application library.
#include <fstream>
#include <iterator>

#include "app/settings.h"
#include "core/json.h"
#include "core/text.h"

namespace ot::app::settings {
namespace {

core::Json read_file(const AppHandle& app) {
  const auto dir = app.config_dir();
  if (!dir) return core::Json::object();
  std::ifstream in(*dir / "settings.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = core::json::parse_strict(text);
  return parsed && parsed->is_object() ? *parsed : core::Json::object();
}

std::optional<std::string> text_member(const AppHandle& app, const char* key) {
  const auto json = read_file(app);
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string() || core::text::is_blank(it->get<std::string>())) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

StoredSettings load(const AppHandle& app) {
  const auto json = read_file(app);
  StoredSettings s;
  const std::string tv = json.value("tv_metadata_source", "tmdb");
  s.tv_metadata_source = tv == "tvmaze" ? TvMetadataSource::Tvmaze : tv == "omdb" ? TvMetadataSource::Omdb
                                                                                   : TvMetadataSource::Tmdb;
  s.movie_metadata_source =
      json.value("movie_metadata_source", "tmdb") == "omdb" ? MovieMetadataSource::Omdb : MovieMetadataSource::Tmdb;
  return s;
}

std::optional<std::string> tmdb_token(const AppHandle& app) { return text_member(app, "tmdb_token"); }
std::optional<std::string> omdb_api_key(const AppHandle& app) { return text_member(app, "omdb_api_key"); }

}  // namespace ot::app::settings
