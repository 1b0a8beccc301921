// SPDX-License-Identifier: GPL-3.0-or-later
// The online services' reply decoders on arbitrary bytes: a record or nothing, never a crash.
// The reader's skipping is also checked against nlohmann's parser where both must agree: valid
// UTF-8 without a byte-order mark or NUL (nlohmann takes a NUL for the end of the text), no \u
// escape (skipped strings take lone surrogates, as the services' own decoders do), and too few
// brackets to reach the nesting bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/web/json_reader.h"
#include "core/web/omdb.h"
#include "core/web/tmdb.h"
#include "core/web/tvmaze.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace web = ot::core::web;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)web::tmdb::decode_search_tv(text);
  (void)web::tmdb::decode_season(text);
  (void)web::tmdb::decode_search_movie(text);
  (void)web::omdb::decode_search(text);
  (void)web::omdb::decode_season(text);
  (void)web::omdb::decode_detail(text);
  (void)web::tvmaze::decode_search(text);
  (void)web::tvmaze::decode_episodes(text);
  (void)web::omdb::parse_release_date(text);

  web::JsonReader reader(text);
  const bool ours = reader.skip() && reader.finish();
  const auto opens =
      std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
  if (ot::core::is_valid_utf8(text) && text.rfind("\xEF\xBB\xBF", 0) != 0 &&
      text.find("\\u") == std::string_view::npos && text.find('\0') == std::string_view::npos &&
      opens <= web::JsonReader::kDefaultMaxDepth) {
    if (ours != nlohmann::json::accept(text.begin(), text.end())) std::abort();
  }
  return 0;
}
