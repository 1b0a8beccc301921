// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to core/web: the parts of the HTTP client that need no connection (URL targets, the
// reply head, the redirect rules), apart from the transfers so that they can be tried on their
// own (fuzz/http_replies.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/http.h"

namespace ot::core::web::detail {

// An absolute http or https URL, ready for libcurl.
struct Target {
  std::string url;     // normalised, without fragment
  std::string scheme;  // "http" or "https"
  std::string host;    // as in the URL (an IPv6 address in brackets)
  std::string origin;  // scheme://host:port
};

// `text` on its own, or resolved against `base` (a redirect's Location). nullopt: unusable.
[[nodiscard]] std::optional<Target> parse_target(std::string_view text,
                                                 const std::string* base = nullptr);

// The URL as error texts show it: no user information and none of the hidden query pairs.
[[nodiscard]] std::string display_url(const std::string& url,
                                      const std::vector<std::string>& hidden);

// What the head of one hop's reply says so far.
struct ReplyHead {
  std::uint16_t status = 0;
  bool complete = false;                   // the blank line after a final (not 1xx) status has come
  std::optional<std::string> location;     // the first Location
  std::optional<std::string> retry_after;  // the first Retry-After
  std::size_t announced_length = 0;        // the last well-formed Content-Length, else 0
};

// Takes one line of the head as libcurl hands it over (line break included). A status line
// starts afresh, since interim (1xx) replies may come first.
void read_head_line(ReplyHead& head, std::string_view line);

[[nodiscard]] bool is_redirect(std::uint16_t status);

// The request as it goes to one hop.
struct Hop {
  Target target;
  Method method = Method::Get;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

enum class RedirectStep {
  Follow,    // `hop` is now the next request
  Answer,    // not followed: the redirect reply is the answer
  Unusable,  // the Location is no http or https URL
};

// What a redirect (`status`, one of is_redirect's, with its Location) does to `hop`:
// "Authorization" and "Api-Key" stay with their origin, 301/302/303 turn the request into a GET
// without body, and a 307/308 carrying a body to another origin is not followed.
[[nodiscard]] RedirectStep follow_redirect(Hop& hop, std::uint16_t status,
                                           std::string_view location);

// Why libcurl could not be loaded (the loader's own text); nullopt once it is loaded. The
// first call tries to load it (core/web/curl_on_demand.cpp).
[[nodiscard]] std::optional<std::string> curl_load_error();

}  // namespace ot::core::web::detail
