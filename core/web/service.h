// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the service clients share: the request procedure and the classification of replies, the
// failure variants their errors are made of, and the season episode they all answer.
//
// A reply with a status from 200 to 299 is read whole and handed to the client's decoder; a body
// that cannot be read, or that does not decode, is a network failure ("error decoding response
// body" for the latter, naming no member). Any other status is an API failure carrying the
// status and the body as text (invalid UTF-8 replaced by U+FFFD; "" when unreadable).
//
// Each request first takes a turn from its service's pacer (core/web/pacer.h), when it has one.
// A service that answers 429 (too many requests) all the same gets the same request again after
// the wait its Retry-After asks for (at most kMaxRetryAfter), or without one after 2, 4, 8, then
// 16 s, as long as the waits for that request come to less than kMaxTooManyWait in all; then
// the 429 is the answer. Each wait lasts at least a second, so that a Retry-After of 0 cannot
// make a loop of it. The wait holds up only its own caller. No other status is asked again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>  // invoke_result_t
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/try.h"
#include "core/web/http.h"
#include "core/web/pacer.h"

namespace ot::core::web {

// One episode of a season as a TV client answers it (TMDB, OMDb and TVmaze alike).
struct SeasonEpisode {
  std::string title;
  std::optional<std::string> air_date;
  std::int32_t number = 0;
  bool operator==(const SeasonEpisode&) const = default;
};

struct NetworkFailure {
  std::string description;  // the HTTP client's one-line text
  bool operator==(const NetworkFailure&) const = default;
};

struct ApiFailure {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const ApiFailure&) const = default;
};

// No candidate of a movie search matched; made by the movie lookup, not by the clients.
struct NotFound {
  std::string query;
  bool operator==(const NotFound&) const = default;
};

using ServiceFailure = std::variant<NetworkFailure, ApiFailure>;

inline constexpr std::string_view kDecodeFailure = "error decoding response body";
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
inline constexpr std::chrono::seconds kMaxTooManyWait{30};

// Sends the request, paced by `pacer` unless it is null (again after a 429, as above), and
// answers the body of a 2xx reply, or the failure.
[[nodiscard]] tl::expected<std::string, ServiceFailure> fetch_body(const HttpClient& http,
                                                                   RequestPacer* pacer,
                                                                   const Request& request);

// fetch_body, then `decode(body) -> std::optional<T>`; nullopt from the decoder is a network
// failure with kDecodeFailure.
template <typename Decode>
[[nodiscard]] auto fetch_decoded(const HttpClient& http, RequestPacer* pacer,
                                 const Request& request, Decode&& decode)
    -> tl::expected<typename std::invoke_result_t<Decode, std::string_view>::value_type,
                    ServiceFailure> {
  const std::string body = OT_TRY(fetch_body(http, pacer, request));
  auto decoded = decode(std::string_view(body));
  if (!decoded)
    return tl::make_unexpected(ServiceFailure(NetworkFailure{std::string(kDecodeFailure)}));
  return std::move(*decoded);
}

// The display texts, `service` being "TMDB", "OMDb", "TVmaze" or "OpenSubtitles":
// "network error talking to <service>: <description>", "<service> API error (status <n>): <body>",
// "no <service> match found for \"<query>\"".
[[nodiscard]] std::string display_text(std::string_view service, const NetworkFailure& failure);
[[nodiscard]] std::string display_text(std::string_view service, const ApiFailure& failure);
[[nodiscard]] std::string display_text(std::string_view service, const NotFound& failure);

// `text` with every occurrence of each of `credentials` (blank ones aside) written as "***", in
// its plain form and as a URL or a form encodes it, for error texts that echo what was sent.
[[nodiscard]] std::string hide_credentials(std::string text,
                                           const std::vector<std::string>& credentials);

}  // namespace ot::core::web
