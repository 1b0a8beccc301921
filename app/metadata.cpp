// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/metadata.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/similarity.h"
#include "core/text.h"

namespace ot::app::metadata {
namespace {

namespace web = core::web;

std::string_view source_of(const web::tmdb::TmdbClient&) {
  return "TMDB";
}
std::string_view source_of(const web::tvmaze::TvmazeClient&) {
  return "TVmaze";
}
std::string_view source_of(const web::omdb::OmdbClient&) {
  return "OMDb";
}

// Gives an index into `candidates`, which holds because one title is pushed per candidate, in
// order. `title` must return a view into the candidate itself: a view of a temporary would dangle
// before the comparison runs.
template <typename Hit, typename Title>
std::optional<std::size_t> best_of(std::string_view query, const std::vector<Hit>& candidates,
                                   Title title) {
  std::vector<std::string_view> titles;
  titles.reserve(candidates.size());
  for (const auto& c : candidates) titles.push_back(title(c));
  return core::best_candidate(query, titles);
}

using Candidate = SeriesMemo::Candidate;
using Key = SeriesMemo::Key;

// A search hit as the choice sees it, per service.
Candidate candidate_of(const web::tmdb::TvResult& r) {
  // A date "2005-03-24" gives the year "2005"; a missing one gives "". The characters are copied
  // into a string at once because value_or returns a temporary that is gone after this statement.
  return {r.name, r.id, std::string(std::string_view(r.first_air_date.value_or("")).substr(0, 4)),
          r.origin_country};
}
Candidate candidate_of(const web::tvmaze::TvResult& r) {
  // A show without a country gets an empty list rather than nullopt: the service was able to say
  // and named none, so no country tag matches it.
  return {r.name, r.id, std::string(std::string_view(r.premiered.value_or("")).substr(0, 4)),
          r.country ? std::vector<std::string>{*r.country} : std::vector<std::string>{}};
}
Candidate candidate_of(const web::omdb::Candidate& r) {
  // Only the first four characters count, so a running range such as "2005–2013" is compared by
  // its first year.
  return {r.title, r.imdb_id, std::string(std::string_view(r.year).substr(0, 4)), std::nullopt};
}

// How OMDb's title records write the countries of the tags (ISO 3166-1, as split_tail gives
// them), old spellings included.
bool names_country(const std::vector<std::string>& countries, std::string_view code) {
  // The names must be in lower case, since the record's text is lowered before the comparison; the
  // codes are compared exactly. A country added to split_tail needs its names here too, or no OMDb
  // record would match its tag.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames{{
      {"US", "united states"},
      {"US", "united states of america"},
      {"US", "usa"},
      {"US", "us"},
      {"GB", "united kingdom"},
      {"GB", "great britain"},
      {"GB", "uk"},
      {"GB", "gb"},
      {"AU", "australia"},
      {"CA", "canada"},
      {"NZ", "new zealand"},
  }};
  // One matching entry is enough, so a co-production listed as "USA" and "Canada" answers to both
  // US and CA.
  for (const auto& country : countries) {
    const std::string lower = base::ascii_lower(country);
    for (const auto& [c, name] : kNames) {
      if (c == code && lower == name) return true;
    }
  }
  return false;
}

// A series name that ends in a word telling same-named shows apart.
struct Tail {
  std::string_view base;  // the name without the tail and the blanks before it
  std::optional<std::string_view> year;
  std::optional<std::string_view> country;  // as ISO 3166-1 writes it: UK is GB
};

// "The Office (US)" gives the base "The Office" and the country "US"; "Battlestar Galactica 2004"
// gives the year "2004". A lone word such as "2012" has no blank and so no tail. The result's
// views point into `name`, which must outlive it. At most one of year and country is set.
std::optional<Tail> split_tail(std::string_view name) {
  const std::string_view trimmed = core::text::trim(name);
  const auto blank = trimmed.find_last_of(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view base = core::text::trim(trimmed.substr(0, blank));
  std::string_view word = trimmed.substr(blank + 1);
  if (base.empty()) return std::nullopt;
  // Parentheses come off only as a pair around something; "(US" or "()" stays as it is and then
  // matches no tag.
  if (word.size() > 2 && word.front() == '(' && word.back() == ')')
    word = word.substr(1, word.size() - 2);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Accepts 1900 to 2099. The length is checked first, which keeps the two index reads in range.
  if (word.size() == 4 && (word.starts_with("19") || word.starts_with("20")) && digit(word[2]) &&
      digit(word[3]))
    return Tail{base, word, std::nullopt};
  // Compared with their case, so the last word of "The Last of Us" is not taken for the country
  // tag.
  static constexpr std::array<std::string_view, 6> kCountries{"US", "UK", "GB", "AU", "CA", "NZ"};
  // UK becomes GB here because the candidates' country lists and names_country use the ISO code.
  if (std::find(kCountries.begin(), kCountries.end(), word) != kCountries.end())
    return Tail{base, std::nullopt, word == "UK" ? std::string_view("GB") : word};
  return std::nullopt;
}

// The title records read at most for one country tag.
constexpr std::size_t kMaxCountryReads = 3;

// The questions of one lookup, each asked of the client only when `memo` has no answer yet, and
// its answer kept there.
template <typename Client>
class Questions {
 public:
  // Both are kept by reference, so the client and the memo must outlive this object.
  Questions(const Client& client, SeriesMemo& memo) : client_(client), memo_(memo) {}

  // The returned reference points into the memo. Inserting into a std::map does not move its other
  // entries, so a caller may hold it while asking further questions.
  const tl::expected<std::vector<Candidate>, std::string>& search(std::string_view query) {
    auto it = memo_.found.find(query);
    if (it == memo_.found.end()) {
      tl::expected<std::vector<Candidate>, std::string> answer;
      if (auto hits = client_.search_tv(query)) {
        answer.emplace();
        answer->reserve(hits->size());
        for (const auto& h : *hits) answer->push_back(candidate_of(h));
      } else {
        // The failure is stored as text in place of the hits, so asking the same query again
        // returns it without another request.
        answer = tl::make_unexpected(hits.error().display_text());
      }
      it = memo_.found.emplace(std::string(query), std::move(answer)).first;
    }
    return it->second;
  }

  // The countries a title record names (OMDb only).
  const tl::expected<std::vector<std::string>, std::string>& countries(const std::string& imdb_id) {
    // A member of a class template is instantiated only when used. Calls to this one must
    // therefore stay behind the `if constexpr` for OMDb, or lookup_movie would be required of the
    // other clients as well.
    auto it = memo_.title_countries.find(imdb_id);
    if (it == memo_.title_countries.end()) {
      tl::expected<std::vector<std::string>, std::string> answer;
      if (auto record = client_.lookup_movie(imdb_id)) {
        answer.emplace();
        std::string_view rest = record->country;
        // "USA, Canada" yields "USA", then " Canada" trimmed to "Canada". Without a further comma
        // the rest becomes empty, which ends the loop. Empty pieces between commas are dropped.
        while (!rest.empty()) {
          const auto comma = rest.find(',');
          const std::string_view one = core::text::trim(rest.substr(0, comma));
          if (!one.empty()) answer->emplace_back(one);
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      } else {
        answer = tl::make_unexpected(record.error().display_text());
      }
      it = memo_.title_countries.emplace(imdb_id, std::move(answer)).first;
    }
    return it->second;
  }

  [[nodiscard]] const Client& client() const { return client_; }

 private:
  const Client& client_;
  SeriesMemo& memo_;
};

// The candidate to take for `tail` among those the search by its base found: an index, nothing
// when none qualifies (the whole name is then searched), or an error when the candidates that
// qualify cannot be told apart safely (the text to show, or "" for the no-match text).
template <typename Client>
tl::expected<std::optional<std::size_t>, std::string> pick_for_tail(
    const Tail& tail, const std::vector<Candidate>& found, Questions<Client>& q) {
  // Titles keep the order of `found`, so the indices that come back apply to both.
  std::vector<std::string_view> titles;
  titles.reserve(found.size());
  for (const auto& c : found) titles.push_back(c.name);
  const auto best = core::best_candidates(tail.base, titles);
  if (best.empty()) return std::optional<std::size_t>();
  if (tail.year) {
    // The year is a preference, not a condition: when no best-scoring candidate began in it,
    // control falls through to the first of them at the end.
    for (const std::size_t i : best) {
      if (found[i].year == *tail.year) return i;
    }
  }
  if (tail.country) {
    if constexpr (std::is_same_v<Client, web::omdb::OmdbClient>) {
      // Its hits say nothing of a country, and the first of two same-named shows is not the
      // one asked for any more often than the second: only a title record that names the
      // country tells.
      std::optional<std::string> unreadable;
      // Tells "records were read but none names the country" from "no record could be read"; the
      // two end in different error texts.
      bool read = false;
      for (std::size_t k = 0; k < best.size() && k < kMaxCountryReads; ++k) {
        // candidate_of stores OMDb's id as a string, so this alternative is the one held.
        const auto& key = std::get<std::string>(found[best[k]].key);
        const auto& countries = q.countries(key);
        if (!countries) {
          // Only the first failure is kept, and the loop goes on: a later record that names the
          // country still wins.
          if (!unreadable) unreadable = countries.error();
          continue;
        }
        read = true;
        if (names_country(*countries, *tail.country)) return best[k];
      }
      // With one record read and two failed the text is empty, which choose_series turns into its
      // no-match text; with all of them failed it is the first failure's text.
      return tl::make_unexpected(read ? std::string() : unreadable.value_or(std::string()));
    } else {
      // Here the hits carry countries themselves, so no extra request is needed. Without a match
      // the first best-scoring candidate is taken below, unlike for OMDb.
      for (const std::size_t i : best) {
        const auto& c = found[i].countries;
        if (c && std::find(c->begin(), c->end(), *tail.country) != c->end()) return i;
      }
    }
  }
  return best.front();
}

// Tries the name without its tail first, then whole. "Space 1999" is searched as "Space" with the
// year 1999, and as "Space 1999" only when that search offers no candidate that scores well
// enough.
template <typename Client>
tl::expected<SeriesMemo::Chosen, std::string> choose_series(Questions<Client>& q,
                                                            std::string_view series_name) {
  const auto chosen = [](const Candidate& c) { return SeriesMemo::Chosen{c.name, c.key}; };
  const auto no_match = [&] {
    // Quotes the name as the caller gave it, tail included, even when only the shortened search
    // was made.
    return fmt::format("no {} match for \"{}\"", source_of(q.client()), series_name);
  };
  if (const auto tail = split_tail(series_name)) {
    const auto& found = q.search(tail->base);
    // A failed request ends the choice here; the whole name is tried only after a search that was
    // answered.
    if (!found) return tl::make_unexpected(found.error());
    const auto pick = pick_for_tail(*tail, *found, q);
    if (!pick) return tl::make_unexpected(pick.error().empty() ? no_match() : pick.error());
    // An empty pick is not an error: it leads on to the search by the whole name.
    if (*pick) return chosen((*found)[**pick]);
  }
  const auto& found = q.search(series_name);
  if (!found) return tl::make_unexpected(found.error());
  std::vector<std::string_view> titles;
  titles.reserve(found->size());
  for (const auto& c : *found) titles.push_back(c.name);
  const auto best = core::best_candidate(series_name, titles);
  if (!best) return tl::make_unexpected(no_match());
  return chosen((*found)[*best]);
}

using Episodes = tl::expected<std::vector<web::SeasonEpisode>, std::string>;

}  // namespace

// False also for a name not searched yet. A failed request counts as well as a search without a
// match.
bool SeriesMemo::search_failed(std::string_view series_name) const {
  const auto it = searches.find(series_name);
  return it != searches.end() && !it->second;
}

std::string_view AnyTvClient::source_name() const {
  return std::visit([](const auto& c) { return source_of(c); }, client_);
}

tl::expected<SeasonResult, std::string> AnyTvClient::fetch_season(std::string_view series_name,
                                                                  std::int32_t season,
                                                                  SeriesMemo* memo) const {
  // The client's texts pass through here on their way out, so an error path added to
  // fetch_season_as_sent is covered too. The memo keeps the text as it came, and it is masked
  // again on each return.
  return fetch_season_as_sent(series_name, season, memo).map_error([&](std::string error) {
    return web::hide_credentials(std::move(error), credentials_);
  });
}

tl::expected<SeasonResult, std::string> AnyTvClient::fetch_season_as_sent(
    std::string_view series_name, std::int32_t season, SeriesMemo* memo) const {
  SeriesMemo own;  // what this one call learns, when no one keeps it
  // The memo's keys do not name the service, so one memo must serve clients of one service only.
  // Otherwise an id from one would be used with another, or std::get would throw on the wrong kind
  // of key.
  SeriesMemo& known = memo != nullptr ? *memo : own;
  return std::visit(
      [&](const auto& client) -> tl::expected<SeasonResult, std::string> {
        using Client = std::decay_t<decltype(client)>;
        Questions<Client> q(client, known);
        // Keyed by the full name, while `found` is keyed by the text searched: "The Office (US)"
        // and "The Office (UK)" get separate choices here but share one search for "The Office".
        auto named = known.searches.find(series_name);
        if (named == known.searches.end())
          named =
              known.searches.emplace(std::string(series_name), choose_series(q, series_name)).first;
        const auto& chosen = named->second;
        if (!chosen) return tl::make_unexpected(chosen.error());

        // Points either at `cut` or at a memo entry, so a remembered season is read in place.
        // `cut` is declared out here to outlive the branch that fills it.
        const Episodes* episodes = nullptr;
        Episodes cut;
        if constexpr (std::is_same_v<Client, web::tvmaze::TvmazeClient>) {
          // The whole show comes in one reply: every season of it is cut from the same list.
          const auto id = std::get<std::uint64_t>(chosen->key);
          // Keyed by the show's id, so two names that led to the same show share one list, and
          // seasons 1 and 2 cost one request between them.
          auto it = known.tvmaze_episodes.find(id);
          if (it == known.tvmaze_episodes.end()) {
            auto all = client.all_episodes(id);
            it = known.tvmaze_episodes
                     .emplace(id, all ? decltype(it->second)(std::move(*all))
                                      : tl::make_unexpected(all.error().display_text()))
                     .first;
          }
          if (!it->second) return tl::make_unexpected(it->second.error());
          cut = web::tvmaze::season_of(*it->second, season);
          episodes = &cut;
        } else {
          using Id = std::conditional_t<std::is_same_v<Client, web::omdb::OmdbClient>, std::string,
                                        std::uint64_t>;
          // A season that failed is stored under its own key, so the show's other seasons are
          // still asked for.
          auto key = std::make_pair(chosen->key, season);
          auto it = known.seasons.find(key);
          if (it == known.seasons.end()) {
            auto fetched = client.season_episodes(std::get<Id>(chosen->key), season);
            it = known.seasons
                     .emplace(std::move(key),
                              fetched ? Episodes(std::move(*fetched))
                                      : tl::make_unexpected(fetched.error().display_text()))
                     .first;
          }
          episodes = &it->second;
        }
        if (!*episodes) return tl::make_unexpected(episodes->error());
        // The texts are copied, not moved, because the memo may hand out the same season again.
        SeasonResult result{chosen->name, {}};
        result.episodes.reserve((*episodes)->size());
        for (const auto& e : **episodes) result.episodes.push_back({e.title, e.air_date, e.number});
        return result;
      },
      client_);
}

std::string_view AnyMovieClient::source_name() const {
  return std::visit([](const auto& c) { return source_of(c); }, client_);
}

MovieLookup AnyMovieClient::lookup_movie(std::string_view title,
                                         std::optional<std::int32_t> year) const {
  // Same arrangement as fetch_season: the lookup returns raw texts and the credentials are masked
  // in one place.
  return lookup_movie_as_sent(title, year).map_error([&](std::string error) {
    return web::hide_credentials(std::move(error), credentials_);
  });
}

MovieLookup AnyMovieClient::lookup_movie_as_sent(std::string_view title,
                                                 std::optional<std::int32_t> year) const {
  // The variant has two alternatives, so once TMDB is ruled out the std::get below cannot throw.
  if (const auto* tmdb = std::get_if<web::tmdb::TmdbClient>(&client_)) {
    auto found = tmdb->search_movie(title, year);
    if (!found) return tl::make_unexpected(found.error().display_text());
    const auto best = best_of(
        title, *found, [](const web::tmdb::MovieResult& r) { return std::string_view(r.title); });
    // No match is a success holding nullopt, which lets the caller tell it from a failed request.
    if (!best) return std::optional<MovieMatch>();
    auto& chosen = (*found)[*best];
    return MovieMatch{std::move(chosen.title), std::move(chosen.release_date)};
  }
  const auto& omdb = std::get<web::omdb::OmdbClient>(client_);
  auto found = omdb.search_movie(title, year);
  if (!found) return tl::make_unexpected(found.error().display_text());
  const auto best = best_of(
      title, *found, [](const web::omdb::Candidate& c) { return std::string_view(c.title); });
  if (!best) return std::optional<MovieMatch>();
  auto& chosen = (*found)[*best];
  // The year is not sent again: the detail record is asked for by id alone.
  const auto detail = omdb.lookup_movie(chosen.imdb_id);
  if (!detail) return tl::make_unexpected(detail.error().display_text());
  // The title comes from the search hit that was compared; the detail record supplies only the
  // date.
  return MovieMatch{std::move(chosen.title), web::omdb::parse_release_date(detail->released)};
}

}  // namespace ot::app::metadata
