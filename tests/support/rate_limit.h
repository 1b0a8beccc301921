// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A service's rolling rate limit in front of a double's handler, as TVmaze, TMDB and
// OpenSubtitles apply theirs: at most `limit` requests answered in any `window`, every other one
// refused with 429. With `retry_after`, a refusal says in whole seconds (of `second`, so that a
// test can run the service's clock faster) when the oldest answered request leaves the window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "support/http_double.h"

namespace ot::test {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit(std::size_t limit, std::chrono::milliseconds window, std::chrono::milliseconds second,
            bool retry_after)
      : limit_(limit), window_(window), second_(second), retry_after_(retry_after) {}

  // `inner` behind the limit.
  [[nodiscard]] HttpDouble::Handler guard(HttpDouble::Handler inner) {
    return [this, inner = std::move(inner)](const httplib::Request& req) {
      {
        const std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        while (!answered_.empty() && now - answered_.front() >= window_) answered_.pop_front();
        if (answered_.size() >= limit_) {
          ++refused_;
          HttpDouble::Reply reply = HttpDouble::Reply::json(
              429, R"({"name":"Too Many Requests","message":"","code":0,"status":429})");
          if (retry_after_) {
            const auto wait = answered_.front() + window_ - now;
            const auto seconds = (wait + second_ - std::chrono::nanoseconds(1)) / second_;
            reply.headers.emplace_back("Retry-After", std::to_string(seconds));
          }
          return reply;
        }
        answered_.push_back(now);
      }
      return inner(req);
    };
  }

  [[nodiscard]] std::size_t refused() const {
    const std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  std::size_t limit_;
  std::chrono::milliseconds window_;
  std::chrono::milliseconds second_;
  bool retry_after_;
  mutable std::mutex mutex_;
  std::deque<Clock::time_point> answered_;
  std::size_t refused_ = 0;
};

}  // namespace ot::test
