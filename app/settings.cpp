// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings.h"

#include <array>
#include <mutex>
#include <utility>

#include "app/config_file.h"
#include "base/try.h"
#include "core/config_dir.h"
#include "core/guarded_update.h"
#include "core/text.h"

namespace ot::app {
namespace {

// Turns the settings record into JSON text and back, and guards each change to its file. In the
// application, load reads through load_record and parse_file_text, while update and save both go
// through guarded_change, which passes file_mutex, load_record and save_record to
// core::guarded_update. The command-line lookups take a separate path, cli_load, which needs no
// AppHandle and does not take file_mutex. The credential getters of both sides pass what they read
// through non_blank, so a blank value counts as none.
constexpr std::array<std::pair<TvMetadataSource, std::string_view>, 3> kTvSources{{
    {TvMetadataSource::Tmdb, "tmdb"},
    {TvMetadataSource::Tvmaze, "tvmaze"},
    {TvMetadataSource::Omdb, "omdb"},
}};
constexpr std::array<std::pair<MovieMetadataSource, std::string_view>, 2> kMovieSources{{
    {MovieMetadataSource::Tmdb, "tmdb"},
    {MovieMetadataSource::Omdb, "omdb"},
}};

// Compares the text with each name in the table, so "TMDB" fails where "tmdb" matches. `expected`
// is only the list shown in the error and is not built from the table: a new row needs its name
// added to the caller's text as well.
template <typename E, std::size_t N>
tl::expected<E, std::string> parse_enum(const core::Json& value,
                                        const std::array<std::pair<E, std::string_view>, N>& table,
                                        std::string_view expected) {
  if (!value.is_string()) {
    return tl::make_unexpected("expected a string, found " + core::json::kind_name(value));
  }
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [e, name] : table) {
    if (text == name) return e;
  }
  return tl::make_unexpected("expected one of " + std::string(expected));
}

// The reverse of parse_enum, over the same table, so a name written to the file is one the reader
// accepts.
template <typename E, std::size_t N>
std::string_view enum_name(E e, const std::array<std::pair<E, std::string_view>, N>& table) {
  for (const auto& [v, name] : table) {
    if (v == e) return name;
  }
  // Reached only by a value that has no row. It would be written as the first name, "tmdb", and
  // read back as that source, so a new enumerator needs its row in the table.
  return table[0].second;
}

}  // namespace

core::Json to_json(TvMetadataSource source) {
  return std::string(enum_name(source, kTvSources));
}
core::Json to_json(MovieMetadataSource source) {
  return std::string(enum_name(source, kMovieSources));
}

tl::expected<TvMetadataSource, std::string> parse_tv_metadata_source(const core::Json& value) {
  return parse_enum(value, kTvSources, "\"tmdb\", \"tvmaze\", \"omdb\"");
}

tl::expected<MovieMetadataSource, std::string> parse_movie_metadata_source(
    const core::Json& value) {
  return parse_enum(value, kMovieSources, "\"tmdb\", \"omdb\"");
}

namespace settings {
namespace {

constexpr std::string_view kFileName = "settings.json";

// This process's lock for the file, around every load-change-save (core::guarded_update).
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// Member names in file order, for the duplicate rule of the reader.
constexpr std::array<std::string_view, 10> kKeys{"tmdb_token",
                                                 "omdb_api_key",
                                                 "tv_metadata_source",
                                                 "movie_metadata_source",
                                                 "opensubtitles_api_key",
                                                 "opensubtitles_username",
                                                 "opensubtitles_password",
                                                 "last_naming_scheme",
                                                 "last_movie_naming_scheme",
                                                 "theme"};

// A text member: a string or null; missing keeps the default. False: wrong kind.
bool read_text(const core::Json& object, std::string_view key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  // Null leaves `out` alone just as a missing member does; parse_file_text starts from a fresh
  // record, so the member stays nullopt.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A source member may be missing, which keeps the default, but null is not accepted as it is in
// read_text: it reaches `parse`, which wants a string, and the result is false. The error text of
// `parse` is dropped, since the caller only learns that the file does not read.
template <typename E, typename Parse>
bool read_source(const core::Json& object, std::string_view key, E& out, Parse parse) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  auto parsed = parse(*it);
  if (!parsed) return false;
  out = *parsed;
  return true;
}

// Tests for blankness but does not trim: " abc " comes back with its spaces, "   " becomes
// nullopt.
std::optional<std::string> non_blank(std::optional<std::string> value) {
  if (value && core::text::is_blank(*value)) return std::nullopt;
  return value;
}

// An existing file that does not read is kept aside before the save, so a typo made by hand
// never costs the user the credentials in it.
core::Loaded<StoredSettings> load_record(const std::filesystem::path& path) {
  return config_file::read_record(path,
                                  [](std::string_view text) { return parse_file_text(text); });
}

StoredSettings load_from(const std::filesystem::path& path) {
  return load_record(path).record;
}

tl::expected<void, std::string> save_record(const std::filesystem::path& path,
                                            const StoredSettings& s, bool unreadable) {
  // The file holds credentials, so it is written for its owner only, unlike presets.json.
  return config_file::replace(path, to_file_text(s), unreadable, /*private_to_owner=*/true);
}

// The one way to write the file, shared by update and save, so both get the same locking and the
// same care for an unreadable file. A failure to find the path is returned before any lock is
// taken.
tl::expected<void, std::string> guarded_change(const AppHandle& app,
                                               const std::function<void(StoredSettings&)>& change) {
  const auto path = OT_TRY(settings_path(app));
  return core::guarded_update(
      file_mutex(), path, load_record,
      [&](StoredSettings& s) -> tl::expected<void, std::string> {
        // `change` runs with file_mutex held and must not call update or save: the mutex is not
        // recursive. It edits the record just loaded, not a copy the caller read earlier.
        change(s);
        return {};
      },
      save_record);
}

std::optional<std::filesystem::path> cli_settings_path() {
  auto dir = core::resolve_config_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(kFileName);
}

// No directory, a file that was not read and a text that does not parse all give nullopt, so
// callers cannot tell them apart. load answers the same cases with a default record instead.
std::optional<StoredSettings> cli_load() {
  const auto path = cli_settings_path();
  if (!path) return std::nullopt;
  const auto file = config_file::read_file(*path);
  if (file.state != config_file::FileState::Read) return std::nullopt;
  return parse_file_text(file.content);
}

}  // namespace

// The text holds these ten members and nothing else, so any other member a file had is gone after
// the next save. A new setting has to be added here, in StoredSettings, in kKeys and in
// parse_file_text; left out here, it would be lost at each save.
std::string to_file_text(const StoredSettings& s) {
  using core::json::or_null;
  core::Json out = core::Json::object();
  out["tmdb_token"] = or_null(s.tmdb_token);
  out["omdb_api_key"] = or_null(s.omdb_api_key);
  out["tv_metadata_source"] = to_json(s.tv_metadata_source);
  out["movie_metadata_source"] = to_json(s.movie_metadata_source);
  out["opensubtitles_api_key"] = or_null(s.opensubtitles_api_key);
  out["opensubtitles_username"] = or_null(s.opensubtitles_username);
  out["opensubtitles_password"] = or_null(s.opensubtitles_password);
  out["last_naming_scheme"] = or_null(s.last_naming_scheme);
  out["last_movie_naming_scheme"] = or_null(s.last_movie_naming_scheme);
  out["theme"] = or_null(s.theme);
  return core::json::to_pretty(out);
}

// Members may be missing: the text {} gives a record with every default. A member of the wrong
// kind is not skipped, though.
std::optional<StoredSettings> parse_file_text(std::string_view text) {
  const auto object = config_file::parse_object(text, kKeys);
  if (!object) return std::nullopt;
  StoredSettings s;
  // The chain stops at the first member that fails, and the half-filled record is thrown away. A
  // file with "theme": 5 is therefore unreadable as a whole, and load gives defaults for the
  // tokens too.
  const bool ok =
      read_text(*object, "tmdb_token", s.tmdb_token) &&
      read_text(*object, "omdb_api_key", s.omdb_api_key) &&
      read_source(*object, "tv_metadata_source", s.tv_metadata_source, parse_tv_metadata_source) &&
      read_source(*object, "movie_metadata_source", s.movie_metadata_source,
                  parse_movie_metadata_source) &&
      read_text(*object, "opensubtitles_api_key", s.opensubtitles_api_key) &&
      read_text(*object, "opensubtitles_username", s.opensubtitles_username) &&
      read_text(*object, "opensubtitles_password", s.opensubtitles_password) &&
      read_text(*object, "last_naming_scheme", s.last_naming_scheme) &&
      read_text(*object, "last_movie_naming_scheme", s.last_movie_naming_scheme) &&
      read_text(*object, "theme", s.theme);
  if (!ok) return std::nullopt;
  return s;
}

tl::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app) {
  auto dir = OT_TRY(app.config_dir());
  return dir / std::string(kFileName);
}

StoredSettings load(const AppHandle& app) {
  const auto path = settings_path(app);
  // Without a path there is nothing to read, and the caller gets the defaults with no sign of the
  // error; update and save report it.
  if (!path) return {};
  return load_from(*path);
}

tl::expected<void, std::string> update(const AppHandle& app,
                                       const std::function<void(StoredSettings&)>& change) {
  return guarded_change(app, change);
}

// Replaces every member, including those another caller changed since `settings` was read. To
// change one member and keep the rest, use update.
tl::expected<void, std::string> save(const AppHandle& app, const StoredSettings& settings) {
  return guarded_change(app, [&](StoredSettings& s) { s = settings; });
}

std::optional<std::string> tmdb_token(const AppHandle& app) {
  return non_blank(load(app).tmdb_token);
}
std::optional<std::string> omdb_api_key(const AppHandle& app) {
  return non_blank(load(app).omdb_api_key);
}
std::optional<std::string> opensubtitles_api_key(const AppHandle& app) {
  return non_blank(load(app).opensubtitles_api_key);
}
// A caller that needs the name and password from the same record should take both from one load,
// as each getter reads the file separately.
std::optional<std::string> opensubtitles_username(const AppHandle& app) {
  return non_blank(load(app).opensubtitles_username);
}
std::optional<std::string> opensubtitles_password(const AppHandle& app) {
  return non_blank(load(app).opensubtitles_password);
}

std::optional<std::string> cli_tmdb_token() {
  auto s = cli_load();
  return s ? non_blank(std::move(s->tmdb_token)) : std::nullopt;
}

std::optional<std::string> cli_omdb_api_key() {
  auto s = cli_load();
  return s ? non_blank(std::move(s->omdb_api_key)) : std::nullopt;
}

// The username is not among them. Values are returned untrimmed, so they match the stored text
// byte for byte.
std::vector<std::string> credentials(const StoredSettings& settings) {
  std::vector<std::string> out;
  for (const auto* c : {&settings.tmdb_token, &settings.omdb_api_key,
                        &settings.opensubtitles_api_key, &settings.opensubtitles_password}) {
    // Blank values must stay out: an empty string is found at every position of a text, so it is
    // useless as something to hide.
    if (auto value = non_blank(*c)) out.push_back(std::move(*value));
  }
  return out;
}

// Reads the file once, so all the values come from the same record; when cli_load fails the list
// is empty.
std::vector<std::string> cli_credentials() {
  const auto s = cli_load();
  return s ? credentials(*s) : std::vector<std::string>{};
}

}  // namespace settings

}  // namespace ot::app
