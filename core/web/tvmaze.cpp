// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/tvmaze.h"

#include "base/try.h"
#include "core/web/decode.h"
#include "core/web/endpoints.h"

namespace ot::core::web::tvmaze {

using detail::Seen;

std::string TvmazeError::display_text() const {
  // The generic lambda lets overload resolution pick the display_text for whichever failure
  // `detail` holds, so an alternative added to the variant needs an overload of its own.
  return std::visit([](const auto& f) { return web::display_text("TVmaze", f); }, detail);
}

TvmazeClient::TvmazeClient(std::string base_url, HttpSettings http,
                           std::shared_ptr<RequestPacer> pacer)
    : base_url_(std::move(base_url)), http_(std::move(http)), pacer_(std::move(pacer)) {}

// The return type is deduced from the body, so this definition has to stay above the methods that
// call it.
template <typename Decode>
auto TvmazeClient::get_json(const std::string& path, const QueryPairs& query,
                            Decode&& decode) const {
  Request request;
  // Nothing is put between base and path: callers pass paths that begin with a slash, so a base
  // URL ending in one would give two.
  request.url = base_url_ + path + query_string(query);
  return fetch_decoded(http_, pacer_.get(), request, std::forward<Decode>(decode))
      .map_error([](ServiceFailure f) { return detail::to_error<TvmazeError>(std::move(f)); });
}

tl::expected<std::vector<TvResult>, TvmazeError> TvmazeClient::search_tv(
    std::string_view query) const {
  return get_json("/search/shows", {{"q", std::string(query)}}, decode_search);
}

tl::expected<std::vector<EpisodeResult>, TvmazeError> TvmazeClient::all_episodes(
    std::uint64_t show_id) const {
  return get_json("/shows/" + std::to_string(show_id) + "/episodes", {}, decode_episodes);
}

// A season without numbered episodes is an empty list, not an error; only a failed fetch or decode
// gives a TvmazeError.
tl::expected<std::vector<SeasonEpisode>, TvmazeError> TvmazeClient::season_episodes(
    std::uint64_t show_id, std::int32_t season) const {
  const auto all = OT_TRY(all_episodes(show_id));
  return season_of(all, season);
}

std::vector<SeasonEpisode> season_of(const std::vector<EpisodeResult>& all, std::int32_t season) {
  std::vector<SeasonEpisode> episodes;
  for (const auto& e : all) {
    // The number is tested before it is dereferenced. Entries of season 1 numbered 1, none and 2
    // come out as 1 and 2; repeated numbers are all kept.
    if (e.season == season && e.number) episodes.push_back({e.name, e.airdate, *e.number});
  }
  return episodes;
}

namespace {

// `network` or `webChannel` of a show: null, or an object whose `country` is null or an object
// with a `code`. The code goes to `out` unless it already holds one (the network's comes first).
bool read_channel_country(JsonReader& r, std::optional<std::string>& out) {
  if (r.next_is_null()) return r.read_null();
  Seen channel;
  return r.object([&](std::string_view key) {
    if (key != "country") return r.skip();
    // A repeated `country` key fails the whole reply instead of letting one value win.
    if (!channel.first(0)) return false;
    if (r.next_is_null()) return r.read_null();
    // Slot numbers are per object, so the nested object needs its own Seen to use slot 0 again.
    Seen country;
    return r.object([&](std::string_view k) {
      if (k != "code") return r.skip();
      std::optional<std::string> code;
      if (!country.first(0) || !detail::read_nullable_string(r, code)) return false;
      if (!out) out = std::move(code);
      return true;
    });
  });
}

}  // namespace

std::optional<std::vector<TvResult>> decode_search(std::string_view body) {
  JsonReader r(body);
  std::vector<TvResult> shows;
  const bool ok = r.array([&] {
    TvResult show;
    // Kept apart until the whole show is read, because the two keys may come in either order and
    // the network must still win.
    std::optional<std::string> network_country, web_country;
    Seen hit;
    const bool read = r.object([&](std::string_view key) {
      if (key != "show") return r.skip();
      if (!hit.first(0)) return false;
      Seen seen;
      const bool fields = r.object([&](std::string_view k) {
        if (k == "id") return seen.first(0) && r.read_u64(show.id);
        if (k == "name") return seen.first(1) && r.read_string(show.name);
        if (k == "premiered")
          return seen.first(2) && detail::read_nullable_string(r, show.premiered);
        if (k == "network") return seen.first(3) && read_channel_country(r, network_country);
        if (k == "webChannel") return seen.first(4) && read_channel_country(r, web_country);
        return r.skip();
      });
      // Only `id` and `name` are required; the slot numbers must match those passed to first()
      // above.
      return fields && seen.has(0) && seen.has(1);
    });
    if (!read || !hit.has(0)) return false;
    // With network "GB" and webChannel "US" the result is "GB"; with a null network it is "US".
    show.country = network_country ? std::move(network_country) : std::move(web_country);
    shows.push_back(std::move(show));
    return true;
  }) && r.finish();
  // One bad hit discards the shows already collected, while an empty array succeeds with an empty
  // list.
  if (!ok) return std::nullopt;
  return shows;
}

std::optional<std::vector<EpisodeResult>> decode_episodes(std::string_view body) {
  JsonReader r(body);
  std::vector<EpisodeResult> episodes;
  const bool ok = r.array([&] {
    EpisodeResult e;
    Seen seen;
    const bool read = r.object([&](std::string_view k) {
      if (k == "season") return seen.first(0) && r.read_i32(e.season);
      if (k == "number") {
        if (!seen.first(1)) return false;
        // A null still uses up the key's slot but leaves `number` empty, which season_of later
        // filters out; a 0 counts as a number.
        if (r.next_is_null()) return r.read_null();
        std::int32_t n = 0;
        if (!r.read_i32(n)) return false;
        e.number = n;
        return true;
      }
      if (k == "name") return seen.first(2) && r.read_string(e.name);
      if (k == "airdate") return seen.first(3) && detail::read_nullable_string(r, e.airdate);
      return r.skip();
    });
    // Slots 0 and 2 are `season` and `name`; an episode lacking either one rejects the whole list.
    if (!read || !seen.has(0) || !seen.has(2)) return false;
    episodes.push_back(std::move(e));
    return true;
  }) && r.finish();
  if (!ok) return std::nullopt;
  return episodes;
}

}  // namespace ot::core::web::tvmaze
