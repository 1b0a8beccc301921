// SPDX-License-Identifier: GPL-3.0-or-later
// What every service client shares: pacing to the service's limit, waiting out a 429, the bound
// on a silent peer, and credentials kept out of error texts. The clock of the services' waits
// runs faster here: one of their seconds lasts kSecond.
#include "core/web/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/web/endpoints.h"
#include "core/web/opensubtitles.h"
#include "core/web/pacer.h"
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

constexpr std::chrono::milliseconds kSecond = 20ms;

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

TEST_F(ServiceTest, ATooManyRequestsAnswerIsWaitedOutUpToThirtySeconds) {
  const auto ok = HttpDouble::Reply::json(200, R"([{"show":{"id":1,"name":"A"}}])");
  struct Case {
    const char* name;
    std::vector<HttpDouble::Reply> replies;
    std::vector<double> least_gaps;  // in the services' seconds
    bool answered;
  };
  const Case cases[] = {
      {"Retry-After in seconds", {too_many("2"), ok}, {2}, true},
      {"Retry-After beyond sixty seconds waits sixty", {too_many("3600"), ok}, {60}, true},
      {"an HTTP date gone by waits a second",
       {too_many("Wed, 21 Oct 2015 07:28:00 GMT"), ok},
       {1},
       true},
      {"no Retry-After: 2, 4, 8 and 16 seconds",
       {too_many(), too_many(), too_many(), too_many(), ok},
       {2, 4, 8, 16},
       true},
      {"an unusable Retry-After counts as none", {too_many("soon"), ok}, {2}, true},
      {"thirty seconds of waiting, then the failure as it is", {too_many()}, {2, 4, 8, 16}, false},
      {"a long Retry-After is the last wait", {too_many("20")}, {20, 20}, false},
      {"a Retry-After of 0 cannot make a loop", {too_many("0")}, std::vector<double>(30, 1), false},
      {"no other status is asked again", {HttpDouble::Reply::json(503, "busy")}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpDouble d;
    Script script{c.replies, {}, {}};
    d.on("GET", "/search/shows", script.handler());
    const tvmaze::TvmazeClient client(d.url(), fast_clock(), nullptr);
    const auto started = Clock::now();
    const auto got = client.search_tv("a");
    const auto took = Clock::now() - started;
    EXPECT_EQ(got.has_value(), c.answered);
    const auto gaps = script.gaps();
    ASSERT_EQ(gaps.size(), c.least_gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], c.least_gaps[i] * 0.95) << i;
    EXPECT_LT(took, 80 * kSecond);  // never the hour asked for
    if (!c.answered && !gaps.empty()) {
      EXPECT_EQ(got.error().display_text(), "TVmaze API error (status 429): slow down");
    }
  }
}

// TVmaze's limit: 20 requests in any window (10 s there, kWindow here). Paced to it, a run of
// 45 requests gets every answer without one refusal, and takes the two further windows it
// needs and little more; the first 20 do not wait at all. Without the pacer the service refuses
// whatever goes beyond its limit.
TEST_F(ServiceTest, RequestsArePacedToTheServicesRollingLimit) {
  constexpr auto kWindow = 400ms;
  for (const bool retry_after : {true, false}) {
    SCOPED_TRACE(retry_after ? "with Retry-After" : "without Retry-After");
    HttpDouble d;
    test::RateLimit limit(20, kWindow, kSecond, retry_after);
    d.on("GET", "/search/shows", limit.guard([](const httplib::Request&) {
      return HttpDouble::Reply::json(200, R"([{"show":{"id":1,"name":"A"}}])");
    }));
    const auto pacer = std::make_shared<RequestPacer>(PaceLimit{20, kWindow});
    const tvmaze::TvmazeClient client(d.url(), fast_clock(), pacer);
    const auto started = Clock::now();
    for (int i = 0; i < 45; ++i) {
      SCOPED_TRACE(i);
      ASSERT_OK(client.search_tv("a"));
      if (i == 19) {
        EXPECT_LT(Clock::now() - started, kWindow / 2);
      }
    }
    const auto took = Clock::now() - started;
    EXPECT_EQ(limit.refused(), 0u);
    EXPECT_GE(took, 2 * kWindow);
    EXPECT_LT(took, 3 * kWindow);
  }
}

// Every client of one service in the process takes its turns from the same pacer: two callers
// at once (say Fetch Data and the episode browser) stay within the limit together.
TEST_F(ServiceTest, ClientsOfOneServiceShareTheirPacer) {
  constexpr auto kWindow = 400ms;
  HttpDouble d;
  test::RateLimit limit(20, kWindow, kSecond, false);
  d.on("GET", "/search/shows", limit.guard([](const httplib::Request&) {
    return HttpDouble::Reply::json(200, R"([{"show":{"id":1,"name":"A"}}])");
  }));
  ServiceSettings services;
  services.http = fast_clock();
  services.pacers.tvmaze = std::make_shared<RequestPacer>(PaceLimit{20, kWindow});
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int caller = 0; caller < 2; ++caller) {
    callers.emplace_back([&] {
      const tvmaze::TvmazeClient client(d.url(), services.http, services.pacers.tvmaze);
      for (int i = 0; i < 15; ++i) answered += client.search_tv("a").has_value() ? 1 : 0;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 30);
  EXPECT_EQ(limit.refused(), 0u);
  // By default the settings hold the process's pacers, one per service and the same each time.
  const ServiceSettings a, b;
  EXPECT_EQ(a.pacers.tvmaze, b.pacers.tvmaze);
  EXPECT_EQ(a.pacers.tvmaze, process_pacers().tvmaze);
  EXPECT_NE(a.pacers.tvmaze, a.pacers.tmdb);
  EXPECT_EQ(process_pacers().tvmaze->limit().requests, 20u);
  EXPECT_EQ(process_pacers().tvmaze->limit().window, 10s);
  EXPECT_EQ(process_pacers().opensubtitles->limit().requests, 40u);
  EXPECT_EQ(process_pacers().opensubtitles->limit().window, 10s);
  EXPECT_EQ(process_pacers().tmdb->limit().requests, 40u);
  EXPECT_EQ(process_pacers().tmdb->limit().window, 1s);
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
      {"nothing after the request", "",
       "network error talking to TVmaze: error sending request for url"},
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
      {"each occurrence",
       R"(500: {"username":"me","password":"s3cret!"} s3cret!)",
       {"s3cret!"},
       R"(500: {"username":"me","password":"***"} ***)"},
      {"several credentials", "key=abc123&token=tok-9", {"tok-9", "abc123"}, "key=***&token=***"},
      {"one holding another is hidden whole", "Bearer abcdef", {"abc", "abcdef"}, "Bearer ***"},
      {"blank ones are not credentials", "a b", {"", " "}, "a b"},
      {"nothing to hide", "no match", {"zzz"}, "no match"},
      {"encoded as the query sent it",
       "url (x?apikey=a%2Bb%26c+d&q=1) a+b&c d",
       {"a+b&c d"},
       "url (x?apikey=***&q=1) ***"},
      {"encoded with %20 and lower-case digits",
       "a%2bb%26c%20d a%2Bb%26c%20d",
       {"a+b&c d"},
       "*** ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hide_credentials(c.text, c.credentials), c.shown);
  }
}

}  // namespace
}  // namespace ot::core::web
