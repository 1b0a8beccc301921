// SPDX-License-Identifier: GPL-3.0-or-later
// The three guesses, the cleaners and title similarity over arbitrary bytes: a result or
// nothing, never a crash or a hang, and every result keeps the promises of its record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/guess.h"
#include "core/json.h"
#include "core/matching.h"
#include "core/similarity.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace ot;

  if (const auto ep = core::guess_episode(text)) {
    check(ep->season >= 0 && ep->season <= 9999 && ep->episode >= 0 && ep->episode <= 999);
    (void)ep->season_episode_label();
  }
  if (const auto movie = core::guess_movie(text)) check(!movie->title.empty());
  if (const auto info = core::guess_release_info(text)) {
    check(info->resolution || info->source || info->video_codec || info->audio_codec ||
          info->group);
    for (const auto* member :
         {&info->resolution, &info->source, &info->video_codec, &info->audio_codec, &info->group}) {
      check(!*member || !(*member)->empty());
    }
    core::Bindings bindings;
    core::insert_release_bindings(bindings, *info);
  }
  // What the page would receive must always be writable JSON (valid UTF-8 throughout).
  const std::string filename(text);
  (void)core::json::to_compact(commands::guess_episode(filename));
  (void)core::json::to_compact(commands::guess_movie(filename));
  (void)core::json::to_compact(commands::guess_release_info(filename));
  (void)core::clean_movie_title(text);

  // Two titles from one input: split at the first NUL.
  const std::size_t cut = text.find('\0');
  const std::string_view a = text.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const double score = core::title_similarity(a, b);
  check(score >= 0.0 && score <= 1.0 && score == core::title_similarity(b, a));
  (void)core::best_candidate(a, {b, a});
  return 0;
}
