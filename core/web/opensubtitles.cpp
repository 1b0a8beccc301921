// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/opensubtitles.h"

#include <type_traits>
#include <utility>

#include "core/paths.h"
#include "core/web/decode.h"
#include "core/web/endpoints.h"

namespace ot::core::web::opensubtitles {
namespace {

using detail::Seen;

// Talks to the OpenSubtitles API and decodes its replies. Search, login and download start from
// api_request, which sets the key and user agent, and go through fetch_decoded with the shared
// pacer and a decoder of their own. A login yields the token that download needs, and download
// yields the link that fetch_subtitle_text then loads as raw bytes, outside api_request and the
// pacer. The decoders return nullopt when a required member is missing or the body does not read
// to its end.
constexpr std::uint16_t kUnauthorized = 401;

// Fixes the target error type, so that the calls below can pass this function to map_error by
// name.
OpensubtitlesError to_error(ServiceFailure failure) {
  return detail::to_error<OpensubtitlesError>(std::move(failure));
}

// An integer member that may be null.
[[nodiscard]] bool read_nullable_i64(JsonReader& r, std::optional<std::int64_t>& out) {
  // The test consumes nothing, so the null must still be read before the reader can go on.
  if (r.next_is_null()) {
    out.reset();
    return r.read_null();
  }
  std::int64_t value = 0;
  if (!r.read_i64(value)) return false;
  out = value;
  return true;
}

// `attributes` of one hit. A hit without files gives nullopt in `out` (it is left out).
bool read_attributes(JsonReader& r, std::optional<SubtitleResult>& out) {
  // Filled locally and moved to `out` only at the end, so a failed read leaves the caller's value
  // as it was.
  SubtitleResult item;
  std::optional<std::string> language;
  bool has_file = false;
  Seen seen;
  const bool ok = r.object([&](std::string_view k) {
    if (k == "release") return seen.first(0) && r.read_string(item.release);
    // Of the plain members here only the language may be null; a null in the others fails the
    // read.
    if (k == "language") return seen.first(1) && detail::read_nullable_string(r, language);
    if (k == "download_count") return seen.first(2) && r.read_i64(item.download_count);
    if (k == "hearing_impaired") return seen.first(3) && r.read_bool(item.hearing_impaired);
    if (k == "hd") return seen.first(4) && r.read_bool(item.hd);
    if (k == "moviehash_match") return seen.first(5) && r.read_bool(item.moviehash_match);
    if (k == "uploader") {
      // Marked before the null test, so a null uploader counts as an occurrence too. It leaves
      // item.uploader empty.
      if (!seen.first(6)) return false;
      if (r.next_is_null()) return r.read_null();
      // Each nested object has its own Seen, since the slot numbers start again at 0 for its
      // members.
      Seen up;
      return r.object([&](std::string_view uk) {
        if (uk == "name") return up.first(0) && detail::read_nullable_string(r, item.uploader);
        return r.skip();
      });
    }
    if (k == "files") {
      if (!seen.first(7)) return false;
      // Every entry must be well-formed; only the first one's id is kept.
      return r.array([&] {
        std::uint64_t file_id = 0;
        Seen f;
        const bool entry = r.object([&](std::string_view fk) {
          if (fk == "file_id") return f.first(0) && r.read_u64(file_id);
          return r.skip();
        });
        // The mark, not the value, tells whether an id was there, so an id of 0 is not taken for a
        // missing one.
        if (!entry || !f.has(0)) return false;
        // With ids 7 and 9 in the list, 7 is kept: has_file is already set when the second entry
        // arrives.
        if (!has_file) item.file_id = file_id;
        has_file = true;
        return true;
      });
    }
    return r.skip();
  });
  // Only "release" is required. A hit without files is not a failure: it returns true with `out`
  // empty, and decode_search drops it.
  if (!ok || !seen.has(0)) return false;
  item.language = language.value_or("");
  if (has_file)
    out = std::move(item);
  else
    out.reset();
  return true;
}

}  // namespace

// The uploader key is written even when there is no name, so each object has the same eight keys.
Json to_json(const SubtitleResult& result) {
  Json j = Json::object();
  j["fileId"] = result.file_id;
  j["release"] = result.release;
  j["language"] = result.language;
  j["downloadCount"] = result.download_count;
  j["hearingImpaired"] = result.hearing_impaired;
  j["hd"] = result.hd;
  j["moviehashMatch"] = result.moviehash_match;
  j["uploader"] = json::or_null(result.uploader);
  return j;
}

std::string OpensubtitlesError::display_text() const {
  return std::visit(
      [](const auto& f) -> std::string {
        // The test is made at compile time for each alternative, so web::display_text needs no
        // overload for LoginFailed. The decay strips the const reference from the type before
        // comparing.
        if constexpr (std::is_same_v<std::decay_t<decltype(f)>, LoginFailed>) {
          return "OpenSubtitles login failed: check the username and password in Subtitle Settings";
        } else {
          return web::display_text("OpenSubtitles", f);
        }
      },
      detail);
}

OpensubtitlesClient::OpensubtitlesClient(std::string api_key, std::string base_url,
                                         HttpSettings http, std::shared_ptr<RequestPacer> pacer)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      http_(std::move(http)),
      pacer_(std::move(pacer)) {}

// Base and path are joined as they stand, so each path must bring its own leading slash. The key
// and user agent are added here, which is why a request to a foreign address must not start from
// this method.
Request OpensubtitlesClient::api_request(Method method, std::string path) const {
  Request request;
  request.method = method;
  request.url = base_url_ + path;
  request.headers.push_back({"Api-Key", api_key_});
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  return request;
}

tl::expected<std::vector<SubtitleResult>, OpensubtitlesError> OpensubtitlesClient::search(
    const SearchParams& params) const {
  // In alphabetical order of their names: the service redirects any other order to this one,
  // which would cost a second request.
  QueryPairs pairs;
  // A new parameter has to be inserted at its alphabetical place, not appended. Season 2 and
  // episode 5 give episode_number=5, languages, query, season_number=2. The languages and query
  // pairs are sent even when empty.
  if (params.episode) pairs.emplace_back("episode_number", std::to_string(*params.episode));
  pairs.emplace_back("languages", params.languages);
  pairs.emplace_back("query", params.query);
  if (params.season) pairs.emplace_back("season_number", std::to_string(*params.season));
  if (params.year) pairs.emplace_back("year", std::to_string(*params.year));
  const Request request = api_request(Method::Get, "/subtitles" + query_string(pairs));
  // Only a raw pointer is lent for the call; the shared pointer in the client keeps the pacer
  // alive until the call returns.
  return fetch_decoded(http_, pacer_.get(), request, decode_search).map_error(to_error);
}

tl::expected<LoginSession, OpensubtitlesError> OpensubtitlesClient::login(
    std::string_view username, std::string_view password) const {
  Request request = api_request(Method::Post, "/login");
  request.headers.push_back({"Content-Type", "application/json"});
  // Building the body as Json escapes quotes and backslashes in the name and password, which
  // joining strings would not.
  Json body = Json::object();
  body["username"] = std::string(username);
  body["password"] = std::string(password);
  request.body = json::to_compact(body);
  return fetch_decoded(http_, pacer_.get(), request, decode_login).map_error([](ServiceFailure f) {
    // Status 401 means refused credentials only for this call, so it is singled out here and not
    // in to_error. The pointer looks into f, so it must be used before f is moved below.
    if (const auto* api = std::get_if<ApiFailure>(&f);
        api != nullptr && api->status == kUnauthorized) {
      return OpensubtitlesError{LoginFailed{}};
    }
    return to_error(std::move(f));
  });
}

tl::expected<SubtitleDownload, OpensubtitlesError> OpensubtitlesClient::download(
    std::string_view token, std::uint64_t file_id) const {
  Request request = api_request(Method::Post, "/download");
  // The token is an argument and is not stored, so the caller keeps the login session and passes
  // its token for each download.
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  request.headers.push_back({"Content-Type", "application/json"});
  Json body = Json::object();
  body["file_id"] = file_id;
  request.body = json::to_compact(body);
  return fetch_decoded(http_, pacer_.get(), request, decode_download).map_error(to_error);
}

tl::expected<std::string, OpensubtitlesError> OpensubtitlesClient::fetch_subtitle_text(
    std::string_view link) const {
  // The link points wherever the service says: it gets nothing of ours beyond the plain request.
  Request request;
  request.url = std::string(link);
  // No JSON decoder is involved, because the body is subtitle text in an encoding unknown here.
  auto body = fetch_body(http_, nullptr, request);
  if (!body) return tl::make_unexpected(to_error(std::move(body).error()));
  return std::move(*body);
}

// Unlike the OMDb search, the list itself is required: an object without "data" gives nullopt,
// while an empty "data" array gives an empty list.
std::optional<std::vector<SubtitleResult>> decode_search(std::string_view body) {
  JsonReader r(body);
  std::vector<SubtitleResult> results;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key != "data") return r.skip();
    return top.first(0) && r.array([&] {
      std::optional<SubtitleResult> hit;
      Seen seen;
      const bool read = r.object([&](std::string_view k) {
        if (k == "attributes") return seen.first(0) && read_attributes(r, hit);
        return r.skip();
      });
      // Each hit must have attributes. One malformed hit fails the whole reply, whereas a
      // well-formed one without files is merely left out.
      if (!read || !seen.has(0)) return false;
      if (hit) results.push_back(std::move(*hit));
      return true;
    });
  }) && top.has(0) &&
                  r.finish();
  if (!ok) return std::nullopt;
  return results;
}

// The token is required. A missing or null "user", or a null quota inside it, leaves
// allowed_downloads empty, so the login still succeeds without a known quota.
std::optional<LoginSession> decode_login(std::string_view body) {
  JsonReader r(body);
  LoginSession session;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key == "token") return top.first(0) && r.read_string(session.token);
    if (key == "user") {
      if (!top.first(1)) return false;
      if (r.next_is_null()) return r.read_null();
      Seen user;
      return r.object([&](std::string_view k) {
        if (k == "allowed_downloads")
          return user.first(0) && read_nullable_i64(r, session.allowed_downloads);
        return r.skip();
      });
    }
    return r.skip();
  }) && top.has(0) &&
                  r.finish();
  if (!ok) return std::nullopt;
  return session;
}

// Only the link is required; the other members keep their defaults when absent.
std::optional<SubtitleDownload> decode_download(std::string_view body) {
  JsonReader r(body);
  SubtitleDownload download;
  Seen top;
  const bool ok = r.object([&](std::string_view key) {
    if (key == "link") return top.first(0) && r.read_string(download.link);
    if (key == "file_name") return top.first(1) && r.read_string(download.file_name);
    if (key == "remaining") return top.first(2) && r.read_i64(download.remaining);
    if (key == "allowed") {
      // read_i64 needs a plain integer to write to, so the value goes through a local before it
      // fills the optional. A null fails here, unlike the quota in the login reply.
      std::int64_t allowed = 0;
      if (!top.first(3) || !r.read_i64(allowed)) return false;
      download.allowed = allowed;
      return true;
    }
    return r.skip();
  }) && top.has(0) &&
                  r.finish();
  if (!ok) return std::nullopt;
  return download;
}

}  // namespace ot::core::web::opensubtitles
