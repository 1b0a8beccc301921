// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/settings.h"

#include <optional>
#include <utility>

#include "core/text.h"

namespace ot::commands {

namespace {

// Saves and reads single settings for the page. The savers change their field inside a settings
// update, and text is first reduced to a value or to absent, so blank input clears what was
// stored; the login follows a rule of its own. The getters ask the settings anew on each call.
// Credentials come back as a placeholder or a flag, so their stored text does not reach the page.
std::optional<std::string> trimmed_or_absent(std::string_view value) {
  const auto trimmed = core::text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Blankness is tested on reading too, so a stored "  " is answered as null; other text comes back
// untrimmed.
core::Json text_or_null(const std::optional<std::string>& value) {
  if (!value || core::text::is_blank(*value)) return nullptr;
  return *value;
}

// Only absence gives null: a credential that is present but empty would still show as the
// placeholder, unlike in text_or_null.
core::Json placeholder_or_null(const std::optional<std::string>& credential) {
  if (!credential) return nullptr;
  return std::string(app::settings::kStoredCredentialPlaceholder);
}

// Naming schemes are kept exactly as typed; blank clears.
std::optional<std::string> as_typed_or_absent(const std::string& value) {
  // The blank test only decides whether to keep the value; what is kept is untrimmed, so " - {t}"
  // keeps its leading space.
  if (core::text::is_blank(value)) return std::nullopt;
  return value;
}

}  // namespace

Answer save_tmdb_token(const Host& app, const std::string& token) {
  return null_or_error(
      app::settings::update(app, [&](auto& s) { s.tmdb_token = trimmed_or_absent(token); }));
}

Answer save_omdb_api_key(const Host& app, const std::string& key) {
  return null_or_error(
      app::settings::update(app, [&](auto& s) { s.omdb_api_key = trimmed_or_absent(key); }));
}

Answer save_opensubtitles_api_key(const Host& app, const std::string& key) {
  return null_or_error(app::settings::update(
      app, [&](auto& s) { s.opensubtitles_api_key = trimmed_or_absent(key); }));
}

Answer save_theme(const Host& app, const std::string& theme) {
  return null_or_error(
      app::settings::update(app, [&](auto& s) { s.theme = trimmed_or_absent(theme); }));
}

Answer save_last_naming_scheme(const Host& app, const std::string& expression) {
  return null_or_error(app::settings::update(
      app, [&](auto& s) { s.last_naming_scheme = as_typed_or_absent(expression); }));
}

Answer save_last_movie_naming_scheme(const Host& app, const std::string& expression) {
  return null_or_error(app::settings::update(
      app, [&](auto& s) { s.last_movie_naming_scheme = as_typed_or_absent(expression); }));
}

Answer save_opensubtitles_login(const Host& app, const std::string& username,
                                const std::string& password) {
  return null_or_error(app::settings::update(app, [&](auto& s) {
    // This tests for empty, not blank: two empty strings erase the login, while "  " with "" goes
    // on and changes nothing, since both trim to absent.
    if (username.empty() && password.empty()) {
      s.opensubtitles_username.reset();
      s.opensubtitles_password.reset();
      return;
    }
    // A blank field means "keep what is stored", so the page can change one of the two.
    if (auto u = trimmed_or_absent(username)) s.opensubtitles_username = std::move(u);
    // With " ann " and "", the username becomes "ann" and this line leaves the stored password
    // alone.
    if (auto p = trimmed_or_absent(password)) s.opensubtitles_password = std::move(p);
  }));
}

// The source arrives typed, so unlike the text settings it has no blank form that clears it; a
// save replaces the field.
Answer save_tv_metadata_source(const Host& app, app::TvMetadataSource source) {
  return null_or_error(app::settings::update(app, [&](auto& s) { s.tv_metadata_source = source; }));
}

Answer save_movie_metadata_source(const Host& app, app::MovieMetadataSource source) {
  return null_or_error(
      app::settings::update(app, [&](auto& s) { s.movie_metadata_source = source; }));
}

core::Json get_theme(const Host& app) {
  return text_or_null(app::settings::load(app).theme);
}

core::Json get_last_naming_scheme(const Host& app) {
  return text_or_null(app::settings::load(app).last_naming_scheme);
}

core::Json get_last_movie_naming_scheme(const Host& app) {
  return text_or_null(app::settings::load(app).last_movie_naming_scheme);
}

core::Json get_tv_metadata_source(const Host& app) {
  return app::to_json(app::settings::load(app).tv_metadata_source);
}

core::Json get_movie_metadata_source(const Host& app) {
  return app::to_json(app::settings::load(app).movie_metadata_source);
}

core::Json get_tmdb_token(const Host& app) {
  return placeholder_or_null(app::settings::tmdb_token(app));
}

core::Json get_omdb_api_key(const Host& app) {
  return placeholder_or_null(app::settings::omdb_api_key(app));
}

core::Json get_opensubtitles_api_key(const Host& app) {
  return placeholder_or_null(app::settings::opensubtitles_api_key(app));
}

// The username is masked like the keys, so the page can tell that one is set but not which.
core::Json get_opensubtitles_username(const Host& app) {
  return placeholder_or_null(app::settings::opensubtitles_username(app));
}

// Answers true or false where the other credential getters give a placeholder or null, so a caller
// must not test this one against null.
core::Json has_opensubtitles_password(const Host& app) {
  return app::settings::opensubtitles_password(app).has_value();
}

}  // namespace ot::commands
