// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings commands of the bridge, over the settings store of app/settings.h.

#include <string>

#include "app/settings.h"
#include "commands/host.h"
#include "core/json.h"

namespace ot::commands {

// The settings commands of the bridge. Setters answer null or the error text of the settings
// store's `save`; getters never fail. Credentials and the theme are stored trimmed, naming schemes
// as typed; a blank text clears the member.
[[nodiscard]] Answer save_tmdb_token(const Host& app, const std::string& token);
[[nodiscard]] Answer save_omdb_api_key(const Host& app, const std::string& key);
[[nodiscard]] Answer save_opensubtitles_api_key(const Host& app, const std::string& key);
[[nodiscard]] Answer save_theme(const Host& app, const std::string& theme);
[[nodiscard]] Answer save_last_naming_scheme(const Host& app, const std::string& expression);
[[nodiscard]] Answer save_last_movie_naming_scheme(const Host& app, const std::string& expression);
// Both empty clears both; otherwise each non-blank argument replaces its member, trimmed.
[[nodiscard]] Answer save_opensubtitles_login(const Host& app, const std::string& username,
                                              const std::string& password);
[[nodiscard]] Answer save_tv_metadata_source(const Host& app, app::TvMetadataSource source);
[[nodiscard]] Answer save_movie_metadata_source(const Host& app, app::MovieMetadataSource source);

[[nodiscard]] core::Json get_theme(const Host& app);
[[nodiscard]] core::Json get_last_naming_scheme(const Host& app);
[[nodiscard]] core::Json get_last_movie_naming_scheme(const Host& app);
[[nodiscard]] core::Json get_tv_metadata_source(const Host& app);
[[nodiscard]] core::Json get_movie_metadata_source(const Host& app);
// The placeholder when the credential is stored and not blank, else null.
[[nodiscard]] core::Json get_tmdb_token(const Host& app);
[[nodiscard]] core::Json get_omdb_api_key(const Host& app);
[[nodiscard]] core::Json get_opensubtitles_api_key(const Host& app);
[[nodiscard]] core::Json get_opensubtitles_username(const Host& app);
[[nodiscard]] core::Json has_opensubtitles_password(const Host& app);

}  // namespace ot::commands
