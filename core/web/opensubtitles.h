// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The OpenSubtitles REST API version 1 client: subtitle search, login, download request, and the
// fetch of the subtitle text behind the download link. The API key travels as "Api-Key", the
// login token as "Authorization: Bearer <token>"; neither is ever put into a URL, and the
// download link (a foreign address handed out by the service) gets neither, nor our user agent.
// No token cache, no paging; the API's requests (not the link's) are paced to the service's limit
// by the pacer given (the process's by default); a failed call leaves the client usable. Calls
// block until their one request is done.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"
#include "core/web/endpoints.h"
#include "core/web/http.h"
#include "core/web/pacer.h"
#include "core/web/service.h"

namespace ot::core::web::opensubtitles {

// The service refuses API requests without a client name.
inline constexpr std::string_view kUserAgent = "Olvane Tamberk v" OT_VERSION;

struct SearchParams {
  std::string query;
  std::string languages;
  std::optional<std::uint32_t> season;
  std::optional<std::uint32_t> episode;
  std::optional<std::uint32_t> year;
};

// One search hit that offers a file.
struct SubtitleResult {
  std::uint64_t file_id = 0;  // the hit's first file
  std::string release;
  std::string language;  // "" when the service names none
  std::int64_t download_count = 0;
  bool hearing_impaired = false;
  bool hd = false;
  bool moviehash_match = false;
  std::optional<std::string> uploader;
  bool operator==(const SubtitleResult&) const = default;
};

// {"fileId", "release", "language", "downloadCount", "hearingImpaired", "hd", "moviehashMatch",
// "uploader"}
[[nodiscard]] Json to_json(const SubtitleResult& result);

struct LoginSession {
  std::string token;
  // `user.allowed_downloads` of the login reply: the account's daily quota, which the download
  // reply itself does not repeat.
  std::optional<std::int64_t> allowed_downloads;
  bool operator==(const LoginSession&) const = default;
};

struct SubtitleDownload {
  std::string link;
  std::string file_name;                // "" when absent
  std::int64_t remaining = 0;           // 0 when absent
  std::optional<std::int64_t> allowed;  // absent in the service's current replies
  bool operator==(const SubtitleDownload&) const = default;
};

// The login was refused (status 401).
struct LoginFailed {
  bool operator==(const LoginFailed&) const = default;
};

struct OpensubtitlesError {
  std::variant<NetworkFailure, ApiFailure, LoginFailed> detail;

  // "network error talking to OpenSubtitles: …", "OpenSubtitles API error (status …): …",
  // "OpenSubtitles login failed: check the username and password in Subtitle Settings".
  [[nodiscard]] std::string display_text() const;
  [[nodiscard]] bool is_login_failed() const { return std::holds_alternative<LoginFailed>(detail); }
};

class OpensubtitlesClient {
 public:
  // The key is kept exactly as given.
  explicit OpensubtitlesClient(
      std::string api_key, std::string base_url = Endpoints{}.opensubtitles, HttpSettings http = {},
      std::shared_ptr<RequestPacer> pacer = process_pacers().opensubtitles);

  // GET /subtitles?[episode_number=…&]languages=…&query=…[&season_number=…][&year=…] (pairs in
  // order of their names): the hits of the first page that offer a file, in the service's order.
  [[nodiscard]] tl::expected<std::vector<SubtitleResult>, OpensubtitlesError> search(
      const SearchParams& params) const;
  // POST /login {"username","password"}; status 401 is LoginFailed.
  [[nodiscard]] tl::expected<LoginSession, OpensubtitlesError> login(
      std::string_view username, std::string_view password) const;
  // POST /download {"file_id"} with the login token; every status outside 2xx is an API error.
  [[nodiscard]] tl::expected<SubtitleDownload, OpensubtitlesError> download(
      std::string_view token, std::uint64_t file_id) const;
  // A plain GET of the link (http or https only), without key, token or user agent; the body's
  // bytes exactly as they came (a subtitle may be in any encoding), after undoing a gzip or
  // deflate content encoding.
  [[nodiscard]] tl::expected<std::string, OpensubtitlesError> fetch_subtitle_text(
      std::string_view link) const;

 private:
  [[nodiscard]] Request api_request(Method method, std::string path) const;

  std::string api_key_;
  std::string base_url_;
  HttpClient http_;
  std::shared_ptr<RequestPacer> pacer_;
};

// Reply decoding; nullopt when the body is not the expected record.
[[nodiscard]] std::optional<std::vector<SubtitleResult>> decode_search(std::string_view body);
[[nodiscard]] std::optional<LoginSession> decode_login(std::string_view body);
[[nodiscard]] std::optional<SubtitleDownload> decode_download(std::string_view body);

}  // namespace ot::core::web::opensubtitles
