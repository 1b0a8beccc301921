// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/service.h"

#include <algorithm>
#include <cctype>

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

namespace {

// A credential as an echoed URL or form may carry it: as sent (a blank as "+"), with "%20" for
// a blank, and each with lower-case hexadecimal digits.
std::vector<std::string> encoded_forms(const std::string& secret) {
  std::vector<std::string> forms;
  std::string form = form_encode(secret);
  std::string spaced;
  for (const char c : form) spaced += c == '+' ? std::string("%20") : std::string(1, c);
  for (std::string f : {std::move(form), std::move(spaced)}) {
    std::string lower = f;
    for (std::size_t at = lower.find('%'); at != std::string::npos && at + 2 < lower.size();
         at = lower.find('%', at + 1)) {
      lower[at + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[at + 1])));
      lower[at + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[at + 2])));
    }
    forms.push_back(std::move(f));
    forms.push_back(std::move(lower));
  }
  return forms;
}

}  // namespace

std::string hide_credentials(std::string text, const std::vector<std::string>& credentials) {
  // Each in its plain and its encoded forms, the longest first, so that one holding another is
  // hidden whole.
  std::vector<std::string> hidden;
  for (const auto& c : credentials) {
    if (text::is_blank(c)) continue;
    hidden.push_back(c);
    for (auto& form : encoded_forms(c)) {
      if (std::find(hidden.begin(), hidden.end(), form) == hidden.end()) {
        hidden.push_back(std::move(form));
      }
    }
  }
  std::sort(hidden.begin(), hidden.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : hidden) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace ot::core::web
