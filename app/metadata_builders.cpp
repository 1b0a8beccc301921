// The builders live apart from the lookups, so that the lookups (and the command-line mode and
// the benchmarks, which build their clients themselves) link without the settings store.
#include "app/metadata.h"
#include "app/settings.h"

namespace ot::app::metadata {

namespace web = core::web;

tl::expected<AnyTvClient, std::string> build_tv_client(const AppHandle& app) {
  switch (settings::load(app).tv_metadata_source) {
    case TvMetadataSource::Tvmaze:
      return AnyTvClient(web::tvmaze::TvmazeClient());
    case TvMetadataSource::Omdb:
      if (auto key = settings::omdb_api_key(app))
        return AnyTvClient(web::omdb::OmdbClient(std::move(*key)));
      return tl::make_unexpected(std::string(kNoOmdbKey));
    case TvMetadataSource::Tmdb:
      break;
  }
  if (auto token = settings::tmdb_token(app))
    return AnyTvClient(web::tmdb::TmdbClient(std::move(*token)));
  return tl::make_unexpected(std::string(kNoTmdbToken));
}

tl::expected<AnyMovieClient, std::string> build_movie_client(const AppHandle& app) {
  if (settings::load(app).movie_metadata_source == MovieMetadataSource::Omdb) {
    if (auto key = settings::omdb_api_key(app))
      return AnyMovieClient(web::omdb::OmdbClient(std::move(*key)));
    return tl::make_unexpected(std::string(kNoOmdbKey));
  }
  if (auto token = settings::tmdb_token(app))
    return AnyMovieClient(web::tmdb::TmdbClient(std::move(*token)));
  return tl::make_unexpected(std::string(kNoTmdbToken));
}

}  // namespace ot::app::metadata
