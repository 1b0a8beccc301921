#include "core/web/service.h"

#include <fmt/format.h>

#include "core/paths.h"

namespace ot::core::web {

tl::expected<std::string, ServiceFailure> fetch_body(const HttpClient& http,
                                                     const Request& request) {
  auto reply = http.send(request);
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

}  // namespace ot::core::web
