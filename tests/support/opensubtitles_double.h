// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A loopback OpenSubtitles: the REST API under "/api/v1" on one HttpDouble, and the host of the
// download links on a second one (the service hands out links to another origin). By default
// it answers like the service does: an empty search, a login with a token and the account's
// quota, a download reply without `allowed` whose link points at the link host, and a subtitle
// text there. Tests replace any route with HttpDouble::on.

#include <string>

#include "support/http_double.h"

namespace ot::test {

class OpensubtitlesDouble {
 public:
  static constexpr const char* kToken = "login-token-1";
  static constexpr const char* kSubtitleText = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
  static constexpr const char* kSearchPath = "/api/v1/subtitles";
  static constexpr const char* kLoginPath = "/api/v1/login";
  static constexpr const char* kDownloadPath = "/api/v1/download";
  static constexpr const char* kLinkPath = "/download/abc/subtitle.srt";

  OpensubtitlesDouble() {
    api.on("GET", kSearchPath, HttpDouble::Reply::json(200, R"({"total_count":0,"data":[]})"));
    api.on(
        "POST", kLoginPath,
        HttpDouble::Reply::json(
            200,
            std::string(
                R"({"user":{"allowed_downloads":20,"level":"Sub leecher","vip":false},"token":")") +
                kToken + R"(","status":200})"));
    api.on("POST", kDownloadPath,
           HttpDouble::Reply::json(
               200, R"({"link":")" + link_url() +
                        R"(","file_name":"subtitle.srt","requests":3,"remaining":17,)"
                        R"("message":"Your quota will be renewed in 07 hours"})"));
    links.on("GET", kLinkPath, HttpDouble::Reply::text(200, kSubtitleText));
  }

  // What the client is built with: the API root, without a trailing "/".
  [[nodiscard]] std::string base_url() const { return api.url() + "/api/v1"; }
  [[nodiscard]] std::string link_url() const { return links.url() + kLinkPath; }

  // A search reply whose `data` holds the given hits (each a JSON object text).
  static HttpDouble::Reply search_reply(const std::string& hits) {
    return HttpDouble::Reply::json(200, R"({"total_pages":1,"data":[)" + hits + "]}");
  }

  [[nodiscard]] std::size_t request_count() const {
    return api.request_count() + links.request_count();
  }

  HttpDouble api;
  HttpDouble links;
};

}  // namespace ot::test
