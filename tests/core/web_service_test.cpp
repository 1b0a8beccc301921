// SPDX-License-Identifier: GPL-3.0-or-later
// What every service client shares: asking again after a 429, the bound on a silent peer, and
// credentials kept out of error texts. The clock of the services' waits runs faster here: one
// of their seconds lasts kSecond.
#include "core/web/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/web/opensubtitles.h"
#include "core/web/tmdb.h"
#include "core/web/tvmaze.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/rate_limit.h"
#include "support/sandbox.h"
#include "support/web_printers.h"

namespace ot::core::web {
namespace {

using namespace std::chrono_literals;
using test::HttpDouble;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSecond = 40ms;

HttpSettings fast_clock() {
  HttpSettings s;
  s.retry_second = kSecond;
  return s;
}

class ServiceTest : public ::testing::Test {
 protected:
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
};

// The double answers the scripted replies in turn (the last one for ever after) and notes when
// each request came.
struct Script {
  std::vector<HttpDouble::Reply> replies;
  std::mutex mutex;
  std::vector<Clock::time_point> times;

  HttpDouble::Handler handler() {
    return [this](const httplib::Request&) {
      const std::lock_guard lock(mutex);
      times.push_back(Clock::now());
      return replies[std::min(times.size(), replies.size()) - 1];
    };
  }
  // The waits between the requests, in the services' seconds.
  std::vector<double> gaps() {
    const std::lock_guard lock(mutex);
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i)
      out.push_back(std::chrono::duration<double>(times[i] - times[i - 1]) /
                    std::chrono::duration<double>(kSecond));
    return out;
  }
};

HttpDouble::Reply too_many(std::optional<std::string> retry_after = std::nullopt) {
  HttpDouble::Reply r = HttpDouble::Reply::json(429, "slow down");
  if (retry_after) r.headers.emplace_back("Retry-After", *retry_after);
  return r;
}

TEST_F(ServiceTest, ATooManyRequestsAnswerIsAskedAgainAfterTheWaitItAsksFor) {
  const auto ok = HttpDouble::Reply::json(200, R"([{"show":{"id":1,"name":"A"}}])");
  struct Case {
    const char* name;
    std::vector<HttpDouble::Reply> replies;
    std::vector<double> least_gaps;  // in the services' seconds
    bool answered;
  };
  const Case cases[] = {
      {"Retry-After in seconds", {too_many("2"), ok}, {2}, true},
      {"Retry-After as an HTTP date gone by", {too_many("Wed, 21 Oct 2015 07:28:00 GMT"), ok}, {0}, true},
      {"Retry-After beyond ten seconds waits ten", {too_many("3600"), ok}, {10}, true},
      {"no Retry-After: 1, 2 and 4 seconds", {too_many(), too_many(), too_many(), ok}, {1, 2, 4}, true},
      {"an unusable Retry-After counts as none", {too_many("soon"), ok}, {1}, true},
      {"three times at most, then the failure as it is", {too_many("0")}, {0, 0, 0}, false},
      {"no other status is asked again", {HttpDouble::Reply::json(503, "busy")}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpDouble d;
    Script script{c.replies, {}, {}};
    d.on("GET", "/search/shows", script.handler());
    const tvmaze::TvmazeClient client(d.url(), fast_clock());
    const auto started = Clock::now();
    const auto got = client.search_tv("a");
    const auto took = Clock::now() - started;
    EXPECT_EQ(got.has_value(), c.answered);
    const auto gaps = script.gaps();
    ASSERT_EQ(gaps.size(), c.least_gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], c.least_gaps[i] * 0.95) << i;
    EXPECT_LT(took, 25 * kSecond);  // never the hour asked for
    if (!c.answered && !gaps.empty()) {
      EXPECT_EQ(got.error().display_text(), "TVmaze API error (status 429): slow down");
    }
  }
}

// TVmaze's limit: 20 requests in any 10 s. Asking again when told so, a run of 45 requests gets
// every answer; the requests still go one after another.
TEST_F(ServiceTest, RequestsThroughARollingLimitAllGetTheirAnswer) {
  HttpDouble d;
  test::RateLimit limit(20, 10 * kSecond, kSecond, true);
  d.on("GET", "/search/shows", limit.guard([](const httplib::Request&) {
         return HttpDouble::Reply::json(200, R"([{"show":{"id":1,"name":"A"}}])");
       }));
  const tvmaze::TvmazeClient client(d.url(), fast_clock());
  const auto started = Clock::now();
  for (int i = 0; i < 45; ++i) {
    SCOPED_TRACE(i);
    ASSERT_OK(client.search_tv("a"));
  }
  const auto took = Clock::now() - started;
  EXPECT_GT(limit.refused(), 0u);
  EXPECT_LE(limit.refused(), 6u);  // one refusal per full window, with a second's rounding to spare
  EXPECT_GE(took, 20 * kSecond);   // 45 requests need two windows beyond the first
  EXPECT_LT(took, 40 * kSecond);
}

// A stop during the wait ends it at once: the request is not sent again and fails as a request
// that could not be sent.
TEST_F(ServiceTest, TheStopEndsAWaitForTheServiceAtOnce) {
  HttpDouble d;
  d.on("GET", "/search/shows", too_many("10"));
  HttpSettings settings;  // the services' own seconds: the wait would be ten real seconds
  const tvmaze::TvmazeClient client(d.url(), settings);
  std::optional<tl::expected<std::vector<tvmaze::TvResult>, tvmaze::TvmazeError>> got;
  Clock::time_point ended;
  std::thread waiting([&] {
    got = client.search_tv("a");
    ended = Clock::now();
  });
  while (d.request_count() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  settings.stop->end();
  waiting.join();
  EXPECT_LT(ended - asked, 1s);
  EXPECT_EQ(d.request_count(), 1u);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().display_text(),
            "network error talking to TVmaze: error sending request for url (" + d.url() +
                "/search/shows?q=a)");
}

// A server that takes the request and then sends nothing, or stops half-way through its reply:
// the request fails once the peer has been silent for the stall bound (shortened here), which
// holds at any point of the reply, not only before the first byte.
TEST_F(ServiceTest, APeerThatFallsSilentFailsTheRequestAfterTheStallBound) {
  HttpSettings settings;
  settings.stall_timeout = 300ms;
  struct Case {
    const char* name;
    std::string sent;  // what the server sends before it falls silent
    std::string error;
  };
  const Case cases[] = {
      {"nothing after the request", "", "network error talking to TVmaze: error sending request for url"},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n",
       "network error talking to TVmaze: error sending request for url"},
      {"half a body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"show\"",
       "network error talking to TVmaze: request or response body error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StallingTcpDouble hung(std::chrono::milliseconds(0), c.sent);
    const tvmaze::TvmazeClient client(hung.url(), settings);
    const auto started = Clock::now();
    const auto got = client.search_tv("a");
    const auto took = Clock::now() - started;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display_text().rfind(c.error, 0), 0u) << got.error().display_text();
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
  }
  // Bytes that keep coming, however slowly, are no stall: this one ends only when stopped.
  test::StallingTcpDouble trickling(100ms, "HTTP/1.1 200 OK\r\n");
  const auto started = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(1s);
    settings.stop->end();
  });
  const auto got = tvmaze::TvmazeClient(trickling.url(), settings).search_tv("a");
  stopper.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_GE(Clock::now() - started, 950ms);
}

TEST_F(ServiceTest, StoredCredentialsNeverShowInAnErrorText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> credentials;
    std::string shown;
  };
  const Case cases[] = {
      {"each occurrence", R"(500: {"username":"me","password":"s3cret!"} s3cret!)", {"s3cret!"},
       R"(500: {"username":"me","password":"***"} ***)"},
      {"several credentials", "key=abc123&token=tok-9", {"tok-9", "abc123"}, "key=***&token=***"},
      {"one holding another is hidden whole", "Bearer abcdef", {"abc", "abcdef"}, "Bearer ***"},
      {"blank ones are not credentials", "a b", {"", " "}, "a b"},
      {"nothing to hide", "no match", {"zzz"}, "no match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hide_credentials(c.text, c.credentials), c.shown);
  }
}

}  // namespace
}  // namespace ot::core::web
