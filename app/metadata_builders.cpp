// SPDX-License-Identifier: GPL-3.0-or-later
// The builders live apart from the lookups, so that the lookups (and the command-line mode and
// the benchmarks, which build their clients themselves) link without the settings store.
#include "app/metadata.h"
#include "app/settings.h"

namespace ot::app::metadata {

namespace web = core::web;

namespace {

// A template because the two client classes share no base, only the hide_in_errors method. An
// error passes through unchanged: without a client there is no later text to mask.
template <typename Client>
tl::expected<Client, std::string> hiding(tl::expected<Client, std::string> client,
                                         const settings::StoredSettings& stored) {
  if (client) client->hide_in_errors(settings::credentials(stored));
  return client;
}

// Decides by the stored source and reads just that source's credential, so a missing OMDb key does
// not matter while TVmaze is chosen.
tl::expected<AnyTvClient, std::string> tv_client(const AppHandle& app,
                                                 const settings::StoredSettings& stored) {
  const web::ServiceSettings& s = app.services();
  switch (stored.tv_metadata_source) {
    case TvMetadataSource::Tvmaze:
      return AnyTvClient(web::tvmaze::TvmazeClient(s.endpoints.tvmaze, s.http, s.pacers.tvmaze));
    case TvMetadataSource::Omdb:
      if (auto key = settings::omdb_api_key(app))
        return AnyTvClient(web::omdb::OmdbClient(std::move(*key), s.endpoints.omdb, s.http));
      return tl::make_unexpected(std::string(kNoOmdbKey));
    // Leaves the switch for the TMDB code after it, which also ends the function for a value
    // outside the three cases.
    case TvMetadataSource::Tmdb:
      break;
  }
  if (auto token = settings::tmdb_token(app))
    return AnyTvClient(
        web::tmdb::TmdbClient(std::move(*token), s.endpoints.tmdb, s.http, s.pacers.tmdb));
  return tl::make_unexpected(std::string(kNoTmdbToken));
}

// Only OMDb is tested for; any other stored value leads to TMDB.
tl::expected<AnyMovieClient, std::string> movie_client(const AppHandle& app,
                                                       const settings::StoredSettings& stored) {
  const web::ServiceSettings& s = app.services();
  if (stored.movie_metadata_source == MovieMetadataSource::Omdb) {
    if (auto key = settings::omdb_api_key(app))
      return AnyMovieClient(web::omdb::OmdbClient(std::move(*key), s.endpoints.omdb, s.http));
    return tl::make_unexpected(std::string(kNoOmdbKey));
  }
  if (auto token = settings::tmdb_token(app))
    return AnyMovieClient(
        web::tmdb::TmdbClient(std::move(*token), s.endpoints.tmdb, s.http, s.pacers.tmdb));
  return tl::make_unexpected(std::string(kNoTmdbToken));
}

}  // namespace

tl::expected<AnyTvClient, std::string> build_tv_client(const AppHandle& app) {
  // One load serves both the choice of source and the list of credentials to hide, so the two
  // agree even if the settings change in between.
  const auto stored = settings::load(app);
  return hiding(tv_client(app, stored), stored);
}

tl::expected<AnyMovieClient, std::string> build_movie_client(const AppHandle& app) {
  const auto stored = settings::load(app);
  // The credentials are attached before the client is returned, so a caller cannot make a request
  // with it first.
  return hiding(movie_client(app, stored), stored);
}

}  // namespace ot::app::metadata
