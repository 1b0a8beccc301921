// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/service.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"

namespace ot::core::web {
namespace {

constexpr std::uint16_t kTooManyRequests = 429;

}  // namespace

tl::expected<std::string, ServiceFailure> fetch_body(const HttpClient& http, RequestPacer* pacer,
                                                     const Request& request) {
  const auto send = [&] {
    if (pacer == nullptr) return http.send(request);
    const RequestPacer::Turn turn = pacer->take_turn(*http.settings().stop);
    return http.send(request);
  };
  auto reply = send();
  std::chrono::seconds waited{0};
  int unnamed = 0;  // waits the service named no length for
  while (reply && reply->status == kTooManyRequests && waited < kMaxTooManyWait) {
    const std::chrono::seconds wait =
        std::max(reply->retry_after ? std::min(*reply->retry_after, kMaxRetryAfter)
                                    : std::chrono::seconds(2 << unnamed++),
                 std::chrono::seconds(1));
    // A stop during the wait makes the next request fail at once with its send error.
    static_cast<void>(http.settings().stop->pause(wait.count() * http.settings().retry_second));
    waited += wait;
    reply = send();
  }
  if (!reply)
    return tl::make_unexpected(
        ServiceFailure(NetworkFailure{std::move(reply).error().description}));
  if (reply->status >= 200 && reply->status <= 299) {
    if (!reply->body)
      return tl::make_unexpected(
          ServiceFailure(NetworkFailure{std::move(reply->body).error().description}));
    return std::move(*reply->body);
  }
  return tl::make_unexpected(
      ServiceFailure(ApiFailure{reply->status, reply->body ? lossy_utf8(*reply->body) : ""}));
}

std::string display_text(std::string_view service, const NetworkFailure& failure) {
  return fmt::format("network error talking to {}: {}", service, failure.description);
}

std::string display_text(std::string_view service, const ApiFailure& failure) {
  return fmt::format("{} API error (status {}): {}", service, failure.status, failure.body);
}

std::string display_text(std::string_view service, const NotFound& failure) {
  return fmt::format("no {} match found for \"{}\"", service, failure.query);
}

std::string hide_credentials(std::string text, const std::vector<std::string>& credentials) {
  // The longest first, so that one holding another is hidden whole.
  std::vector<std::string_view> hidden;
  for (const auto& c : credentials) {
    if (!text::is_blank(c)) hidden.push_back(c);
  }
  std::sort(hidden.begin(), hidden.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (const std::string_view secret : hidden) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace ot::core::web
