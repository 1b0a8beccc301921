// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/omdb.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/text.h"
#include "core/web/decode.h"
#include "core/web/endpoints.h"

namespace ot::core::web::omdb {
namespace {

using detail::Seen;

// Sends OMDb lookups and decodes their JSON replies into records. Each client method passes its
// query pairs and one decoder to get_json, which appends the key, runs the request through
// fetch_decoded and turns a ServiceFailure into an OmdbError. The decoders pull members from a
// JsonReader in whatever order the reply has them, note them in a Seen, and give nullopt unless
// the whole body reads to its end. Season listings pass their dates through parse_release_date,
// while a detail record keeps its date as text.
constexpr std::string_view kKeyPair = "apikey";

// False for an empty string, so a lone "+" or "-" is no number to the parsers below.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // std::from_chars takes no leading plus sign, so it is removed first. Only one goes: "++5" still
  // fails the digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value too large for 32 bits ends here: 4294967295 passes, 4294967296 gives nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A signed 32-bit decimal number with an optional sign: "+7", "-1"; no blanks.
std::optional<std::int32_t> parse_episode_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    v = v * 10 + (c - '0');
    // The limit is one above the 32-bit maximum because -2147483648 is valid and the sign is
    // applied only later. Testing after each digit also keeps v from overflowing on a long run of
    // digits.
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  // Refuses 2147483648 without a minus sign, the one value the loop lets through too high.
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Accepts exactly ten characters in the form 2008-01-05, with a day that exists in that month.
bool is_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2)))
    return false;
  // std::stoi throws on text that is not a number; the digit checks above rule that out, and four
  // digits always fit an int.
  const int year = std::stoi(std::string(s.substr(0, 4)));
  const int month = std::stoi(std::string(s.substr(5, 2)));
  const int day = std::stoi(std::string(s.substr(8, 2)));
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // The month is already known to be 1 to 12, which keeps the index inside the table. For February
  // 2024 this gives 28 + 1 = 29.
  const int last =
      kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && is_leap(year) ? 1 : 0);
  return day >= 1 && day <= last;
}

using base::ascii_lower;

}  // namespace

std::string OmdbError::display_text() const {
  // The web:: prefix is needed: inside this method the plain name would find the member function
  // itself.
  return std::visit([](const auto& f) { return web::display_text("OMDb", f); }, detail);
}

OmdbClient::OmdbClient(std::string api_key, std::string base_url, HttpSettings http)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), http_(std::move(http)) {}

// The return type is deduced, so this definition must stay above the methods that call it. The
// query is taken by value because the key is appended to it.
template <typename Decode>
auto OmdbClient::get_json(QueryPairs query, Decode&& decode) const {
  query.emplace_back(kKeyPair, api_key_);
  Request request;
  // Every request goes to the root path of the endpoint.
  request.url =
      base_url_ + (!base_url_.empty() && base_url_.back() == '/' ? "" : "/") + query_string(query);
  // The key travels in the URL, so its pair is named here to be kept out of error texts.
  request.hidden_query_names.emplace_back(kKeyPair);
  // The null pointer stands where the OpenSubtitles client passes its pacer.
  return fetch_decoded(http_, nullptr, request, std::forward<Decode>(decode))
      .map_error([](ServiceFailure f) { return detail::to_error<OmdbError>(std::move(f)); });
}

tl::expected<std::vector<TvResult>, OmdbError> OmdbClient::search_tv(std::string_view query) const {
  return get_json({{"s", std::string(query)}, {"type", "series"}}, decode_search);
}

tl::expected<std::vector<SeasonEpisode>, OmdbError> OmdbClient::season_episodes(
    std::string_view imdb_id, std::int32_t season) const {
  return get_json({{"i", std::string(imdb_id)}, {"Season", std::to_string(season)}}, decode_season);
}

tl::expected<std::vector<MovieResult>, OmdbError> OmdbClient::search_movie(
    std::string_view query, std::optional<std::int32_t> year) const {
  QueryPairs pairs{{"s", std::string(query)}, {"type", "movie"}};
  // Without a year the pair is left out altogether, not sent empty.
  if (year) pairs.emplace_back("y", std::to_string(*year));
  return get_json(std::move(pairs), decode_search);
}

tl::expected<DetailResponse, OmdbError> OmdbClient::lookup_movie(std::string_view imdb_id) const {
  return get_json({{"i", std::string(imdb_id)}}, decode_detail);
}

std::optional<std::string> parse_release_date(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // An impossible date such as "2008-02-30" fails here, then counts as a single word below and
  // ends as nullopt.
  if (is_iso_date(trimmed)) return std::string(trimmed);
  if (ascii_lower(trimmed) == "n/a") return std::nullopt;

  std::vector<std::string> words;
  std::string word;
  // Splits by code point, so that white space outside ASCII separates words too. Empty words are
  // not kept, so repeated blanks do no harm.
  for (const char32_t c : text::decode(trimmed)) {
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value; clearing it makes it fit for the next word.
      word.clear();
    } else {
      text::append_utf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() != 3) return std::nullopt;

  static constexpr std::array<std::string_view, 12> kMonths{
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const auto day = parse_u32(words[0]);
  const std::string month_word = ascii_lower(words[1]);
  const auto year = parse_u32(words[2]);
  if (!day || !year) return std::nullopt;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    // "5 JAN 2008" matches at m = 0 and gives "2008-01-05". The widths are minimums, so a longer
    // year is written in full.
    if (month_word == kMonths[m]) return fmt::format("{:04}-{:02}-{:02}", *year, m + 1, *day);
  }
  return std::nullopt;
}

// An object without "Search" gives an empty list, not nullopt.
std::optional<std::vector<Candidate>> decode_search(std::string_view body) {
  JsonReader r(body);
  std::vector<Candidate> hits;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "Search") return r.skip();
    return top.first(0) && r.array([&] {
      Candidate item;
      Seen seen;
      const bool read = r.object([&](std::string_view k) {
        if (k == "Title") return seen.first(0) && r.read_string(item.title);
        if (k == "imdbID") return seen.first(1) && r.read_string(item.imdb_id);
        if (k == "Year") return seen.first(2) && r.read_string(item.year);
        return r.skip();
      });
      // Title and imdbID are required, Year is not. One hit without them fails the whole body, not
      // just that hit.
      if (!read || !seen.has(0) || !seen.has(1)) return false;
      hits.push_back(std::move(item));
      return true;
    });
  }) && r.finish();
  if (!ok) return std::nullopt;
  return hits;
}

std::optional<std::vector<SeasonEpisode>> decode_season(std::string_view body) {
  JsonReader r(body);
  std::vector<SeasonEpisode> episodes;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "Episodes") return r.skip();
    return top.first(0) && r.array([&] {
      std::string title, episode, released;
      Seen seen;
      // Members may come in any order, so the strings are only collected here and parsed once the
      // object is complete. A missing Episode fails the body, whereas one that is present but not
      // numeric only drops that episode. A missing Released stays empty and becomes nullopt.
      if (!r.object([&](std::string_view k) {
            if (k == "Title") return seen.first(0) && r.read_string(title);
            if (k == "Episode") return seen.first(1) && r.read_string(episode);
            if (k == "Released") return seen.first(2) && r.read_string(released);
            return r.skip();
          }) ||
          !seen.has(0) || !seen.has(1)) {
        return false;
      }
      // An episode without a usable number is left out; the others stand.
      if (const auto number = parse_episode_number(episode)) {
        episodes.push_back({std::move(title), parse_release_date(released), *number});
      }
      return true;
    });
  }) && r.finish();
  if (!ok) return std::nullopt;
  return episodes;
}

// Neither member is required: an object with none of them gives a record of empty strings. A null
// in either place fails, since read_string takes only strings.
std::optional<DetailResponse> decode_detail(std::string_view body) {
  JsonReader r(body);
  DetailResponse detail;
  Seen seen;
  const bool ok = r.object([&](std::string_view key) {
    if (key == "Released") return seen.first(0) && r.read_string(detail.released);
    if (key == "Country") return seen.first(1) && r.read_string(detail.country);
    return r.skip();
  }) && r.finish();
  if (!ok) return std::nullopt;
  return detail;
}

}  // namespace ot::core::web::omdb
