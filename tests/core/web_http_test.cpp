// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/web/endpoints.h"
#include "core/web/root_certificates.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/recording_log.h"
#include "support/sandbox.h"
#include "support/silent_name_server.h"
#include "support/web_printers.h"

namespace ot::core::web {
namespace {

using test::HttpDouble;
using test::RawTcpDouble;

Request get(std::string url, std::vector<Header> headers = {}) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

Request post(std::string url, std::string body, std::vector<Header> headers = {}) {
  Request r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

std::string host_of(const RawTcpDouble& d) {
  return "127.0.0.1:" + std::to_string(d.port());
}

// A port on which nothing listens (bound, then released).
int closed_port() {
  const auto d = RawTcpDouble::replying("");
  return d->port();
}

class HttpTest : public ::testing::Test {
 protected:
  // The environment of the machine must not route the loopback requests through a proxy.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
};

TEST_F(HttpTest, SendsExactlyTheRequestHeadItWasGiven) {
  const auto d = RawTcpDouble::replying(test::http_reply(200, "OK", "{}"));
  const HttpClient client;
  const std::string host = host_of(*d);

  ASSERT_OK(
      client.send(get(d->url() + "/3/search/tv?query=a+b%26c", {{"Authorization", "Bearer tok"}})));
  ASSERT_OK(client.send(post(d->url() + "/login", R"({"username":"u"})",
                             {{"Api-Key", "k"}, {"Content-Type", "application/json"}})));
  // Without a type of its own a body goes out untyped (no form type slipped in), and an empty
  // header value still travels.
  ASSERT_OK(client.send(post(d->url() + "/raw", "x", {{"Api-Key", ""}})));

  const auto seen = d->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "GET /3/search/tv?query=a+b%26c HTTP/1.1\r\nHost: " + host +
                         "\r\nAccept: */*\r\nAuthorization: Bearer tok\r\n\r\n");
  EXPECT_EQ(seen[1], "POST /login HTTP/1.1\r\nHost: " + host +
                         "\r\nAccept: */*\r\nApi-Key: k\r\nContent-Type: "
                         "application/json\r\nContent-Length: 16\r\n\r\n"
                         R"({"username":"u"})");
  EXPECT_EQ(seen[2], "POST /raw HTTP/1.1\r\nHost: " + host +
                         "\r\nAccept: */*\r\nApi-Key:\r\nContent-Length: 1\r\n\r\nx");
}

TEST_F(HttpTest, RequestsOneAfterAnotherReuseTheConnection) {
  HttpDouble d;
  d.on("GET", "/a", HttpDouble::Reply::json(200, "{}"));
  const HttpClient client;
  const HttpClient copy = client;  // copies share the connections
  for (int i = 0; i < 3; ++i) ASSERT_OK(client.send(get(d.url() + "/a")));
  ASSERT_OK(copy.send(get(d.url() + "/a")));
  const auto seen = d.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port);
}

TEST_F(HttpTest, ClassifiesWhatComesBack) {
  struct Case {
    std::string_view name;
    std::string reply;
    std::optional<std::string_view> error;  // the description without " for url (…)"
    std::uint16_t status = 0;
    std::optional<std::string_view> body{};  // nullopt: the body could not be read
  };
  const std::string big_chunk(70000, 'x');
  const Case cases[] = {
      {"closed without a word", "", "error sending request"},
      {"not HTTP at all", "HELLO THERE\r\n\r\n", "error sending request"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "error sending request"},
      {"success", test::http_reply(200, "OK", R"({"results":[]})"), std::nullopt, 200,
       R"({"results":[]})"},
      {"error status keeps its body", test::http_reply(401, "Unauthorized", "bad token"),
       std::nullopt, 401, "bad token"},
      {"empty 204", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt, 204, ""},
      {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"res",
       std::nullopt, 200, std::nullopt},
      {"broken chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n",
       std::nullopt, 200, std::nullopt},
      {"body until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big_chunk, std::nullopt,
       200, big_chunk},
      {"unfollowed 3xx without Location", test::http_reply(302, "Found", "moved"), std::nullopt,
       302, "moved"},
      {"interim reply before the real one",
       "HTTP/1.1 100 Continue\r\n\r\n" + test::http_reply(200, "OK", "{}"), std::nullopt, 200,
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = RawTcpDouble::replying(c.reply);
    const auto got = HttpClient().send(get(d->url() + "/x?y=1"));
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().description,
                std::string(*c.error) + " for url (" + d->url() + "/x?y=1)");
      continue;
    }
    ASSERT_OK(got);
    EXPECT_EQ(got->status, c.status);
    if (c.body) {
      EXPECT_VALUE(got->body, std::string(*c.body));
    } else {
      ASSERT_FALSE(got->body.has_value());
      EXPECT_EQ(got->body.error().description, "request or response body error");
      EXPECT_EQ(got->body.error().kind, HttpError::Kind::Body);
    }
  }
}

TEST_F(HttpTest, NoReplyAtAllNamesTheUrl) {
  const auto got =
      HttpClient().send(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::Send);
  EXPECT_EQ(got.error().description.rfind("error sending request for url (http://127.0.0.1:", 0),
            0u);
}

// A hung peer during the connection's set-up: the request fails once the connection bound is up
// (made short here; five minutes was libcurl's own default), whatever the peer trickles.
TEST_F(HttpTest, ConnectionSetUpIsBounded) {
  using namespace std::chrono_literals;
  HttpSettings quick;
  quick.connect_timeout = 300ms;
  struct Case {
    const char* name;
    std::chrono::milliseconds trickle;
    bool through_proxy;  // else straight to the hung server over TLS
  };
  const Case cases[] = {
      {"a proxy that never answers CONNECT", 0ms, true},
      {"a proxy that trickles a byte every 50 ms", 50ms, true},
      {"a server that never answers the TLS handshake", 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StallingTcpDouble hung(c.trickle);
    const std::string proxy = hung.url();
    test::ScopedEnv https_proxy("HTTPS_PROXY", c.through_proxy ? proxy.c_str() : nullptr);
    const std::string url = c.through_proxy
                                ? "https://service.invalid/3/search"
                                : "https://127.0.0.1:" + std::to_string(hung.port()) + "/x";
    const HttpClient client(quick);
    const auto started = std::chrono::steady_clock::now();
    const auto got = client.send(get(url));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpError::Kind::Send);
    EXPECT_EQ(got.error().description, "error sending request for url (" + url + ")");
    EXPECT_EQ(hung.accepted(), 1);
    EXPECT_LT(took, 10s);
  }
}

// At shutdown a request stuck on a silent server ends at once, and no later one starts on any
// client sharing the stop; a client with a stop of its own goes on.
TEST_F(HttpTest, EndingTheStopEndsTheStalledRequestsAtOnce) {
  using namespace std::chrono_literals;
  test::StallingTcpDouble hung;
  const HttpSettings shared;
  const HttpClient client(shared);
  std::optional<tl::expected<Response, HttpError>> stalled;
  std::chrono::steady_clock::time_point ended;
  std::thread waiting([&] {
    stalled = client.send(get(hung.url() + "/season"));
    ended = std::chrono::steady_clock::now();
  });
  while (hung.accepted() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the request is sent and waits for its reply
  const auto asked = std::chrono::steady_clock::now();
  shared.stop->end();
  waiting.join();
  EXPECT_LT(ended - asked, 1s);
  ASSERT_TRUE(stalled.has_value());
  ASSERT_FALSE(stalled->has_value());
  EXPECT_EQ(stalled->error().description,
            "error sending request for url (" + hung.url() + "/season)");

  const auto later = HttpClient(shared).send(get(hung.url() + "/next"));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind, HttpError::Kind::Send);
  EXPECT_EQ(hung.accepted(), 1);

  HttpDouble live;
  live.on("GET", "/ok", HttpDouble::Reply::text(200, "fine"));
  const auto other = HttpClient().send(get(live.url() + "/ok"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200);
}

// A name server that never answers (a network gone away): the name lookup counts within the
// connection bound, and at shutdown a request still waiting for its lookup ends at once too.
TEST_F(HttpTest, ANameLookupWithoutAnswerIsBoundedAndEndsAtOnce) {
  const auto answer = test::run_with_silent_name_server([] {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const auto error_of = [](const tl::expected<Response, HttpError>& got) {
      return got ? std::string("answered") : got.error().description;
    };
    std::string seen;
    HttpSettings quick;
    quick.connect_timeout = 300ms;
    {
      const auto started = Clock::now();
      const auto got = HttpClient(quick).send(get("http://lookup.ot-test/x"));
      const auto took = Clock::now() - started;
      seen += error_of(got) + "\n" + (took < 5s ? "within the bound" : "took " + ms(took)) + "\n";
    }
    const HttpSettings shared;
    const HttpClient client(shared);
    std::optional<tl::expected<Response, HttpError>> stalled;
    Clock::time_point ended;
    std::thread waiting([&] {
      stalled = client.send(get("http://other.ot-test/y"));
      ended = Clock::now();
    });
    std::this_thread::sleep_for(300ms);  // the request waits for its lookup
    const auto asked = Clock::now();
    shared.stop->end();
    waiting.join();
    seen += ended - asked < 1s ? "ended at once" : "ended after " + ms(ended - asked);
    return seen + "\n" + error_of(*stalled);
  });
  if (!answer) GTEST_SKIP() << "this system doesn't let a test have a network of its own";
  EXPECT_EQ(*answer,
            "error sending request for url (http://lookup.ot-test/x)\nwithin the bound\n"
            "ended at once\nerror sending request for url (http://other.ot-test/y)");
}

TEST_F(HttpTest, ReplyBodiesAreCapped) {
  HttpDouble d;
  d.on("GET", "/fits", HttpDouble::Reply::json(200, std::string(kMaxReplyBytes, 'a')));
  d.on("GET", "/too-big", HttpDouble::Reply::json(200, std::string(kMaxReplyBytes + 1, 'a')));
  const HttpClient client;
  const auto fits = client.send(get(d.url() + "/fits"));
  ASSERT_OK(fits);
  ASSERT_OK(fits->body);
  EXPECT_EQ(fits->body->size(), kMaxReplyBytes);
  const auto too_big = client.send(get(d.url() + "/too-big"));
  ASSERT_OK(too_big);
  ASSERT_FALSE(too_big->body.has_value());
  EXPECT_EQ(too_big->body.error().description, "request or response body error");
}

TEST_F(HttpTest, RefusesWhatCannotBeSentSafely) {
  HttpDouble d;
  struct Case {
    std::string_view name;
    Request request;
  };
  const Case cases[] = {
      {"line break in a header value",
       get(d.url() + "/x", {{"Authorization", "Bearer a\r\nX-Evil: 1"}})},
      {"bare line feed", get(d.url() + "/x", {{"Api-Key", "a\nb"}})},
      {"NUL", get(d.url() + "/x", {{"Api-Key", std::string("a\0b", 3)}})},
      {"DEL", get(d.url() + "/x", {{"Api-Key", "a\x7f"}})},
      {"bad header name", get(d.url() + "/x", {{"Api Key", "a"}})},
      {"other scheme", get("ftp://127.0.0.1:" + std::to_string(d.port()) + "/x")},
      {"file URL", get("file:///etc/passwd")},
      {"no scheme", get("127.0.0.1:" + std::to_string(d.port()) + "/x")},
      {"no host", get("http://")},
      {"bad port", get("http://127.0.0.1:99999/x")},
      {"empty", get("")},
      {"body on a GET",
       [&] {
         auto r = get(d.url() + "/x");
         r.body = "x";
         return r;
       }()},
  };
  const HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = client.send(c.request);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpError::Kind::Builder);
    EXPECT_EQ(got.error().description, "builder error");
  }
  EXPECT_EQ(d.request_count(), 0u);
  // A tab is a legal part of a header value.
  EXPECT_OK(client.send(get(d.url() + "/x", {{"Api-Key", "a\tb"}})));
}

TEST_F(HttpTest, ErrorTextsNeverShowHiddenQueryPairsOrUserInformation) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  Request r = get(base + "/?s=Foo+Bar&type=series&apikey=SECRET");
  r.hidden_query_names = {"apikey"};
  auto got = HttpClient().send(r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().description,
            "error sending request for url (" + base + "/?s=Foo+Bar&type=series)");

  r.url = "http://user:SECRET@127.0.0.1:" + std::to_string(closed_port()) + "/?apikey=SECRET";
  got = HttpClient().send(r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().description.find("SECRET"), std::string::npos) << got.error().description;
}

// A request that libcurl failed leaves one trace, with libcurl's code and its own words; what the
// caller gets is unchanged, and the trace hides what the error text hides.
TEST_F(HttpTest, WhatLibcurlFailedIsLoggedWithItsCodeAndText) {
  const auto log = std::make_shared<test::RecordingLog>();
  HttpSettings settings;
  settings.log = log;
  const HttpClient client(settings);
  HttpDouble d;
  d.on("GET", "/fits", HttpDouble::Reply::json(200, "small"));
  d.on("GET", "/too-big", HttpDouble::Reply::json(200, std::string(kMaxReplyBytes + 1, 'a')));
  ASSERT_OK(client.send(get(d.url() + "/fits")));
  EXPECT_TRUE(log->records().empty()) << "a request that went through is no failure";

  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  Request refused = get(base + "/?s=Foo&apikey=SECRET");
  refused.hidden_query_names = {"apikey"};
  const auto got = client.send(refused);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().description, "error sending request for url (" + base + "/?s=Foo)");
  const auto too_big = client.send(get(d.url() + "/too-big"));
  ASSERT_OK(too_big);
  EXPECT_EQ(too_big->body.error().description, "request or response body error");

  const auto records = log->records();
  ASSERT_EQ(records.size(), 2u);
  struct Expected {
    std::string code, starts, url;
  };
  const Expected expected[] = {
      {"7", "libcurl error 7 (Couldn't connect to server): ", base + "/?s=Foo"},
      {"23", "libcurl error 23 (Failed writing received data to disk/application)",
       d.url() + "/too-big"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].code);
    EXPECT_EQ(records[i].message.rfind(expected[i].starts, 0), 0u) << records[i].message;
    EXPECT_NE(records[i].message.find("for url (" + expected[i].url + ")"), std::string::npos)
        << records[i].message;
    EXPECT_EQ(records[i].message.find("SECRET"), std::string::npos) << records[i].message;
    EXPECT_EQ(records[i].fields.at("OT_CURL_CODE"), expected[i].code);
    EXPECT_EQ(records[i].fields.at("OT_URL"), expected[i].url);
  }
}

// Redirects: /hop/<n> sends the client on to /hop/<n-1>; /hop/0 answers.
class RedirectTest : public HttpTest {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 12; ++n) {
      d_.on("GET", "/hop/" + std::to_string(n),
            HttpDouble::Reply::redirect(302, "/hop/" + std::to_string(n - 1)));
    }
    d_.on("GET", "/hop/0", HttpDouble::Reply::json(200, "arrived"));
  }
  HttpDouble d_;
};

TEST_F(RedirectTest, FollowsAtMostTen) {
  const HttpClient client;
  const auto ten = client.send(get(d_.url() + "/hop/10"));
  ASSERT_OK(ten);
  EXPECT_EQ(ten->status, 200);
  EXPECT_VALUE(ten->body, "arrived");

  d_.clear_requests();
  const auto eleven = client.send(get(d_.url() + "/hop/11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(eleven.error().description,
            "error following redirect for url (" + d_.url() + "/hop/1)");
  EXPECT_EQ(d_.request_count(), 11u);  // the eleventh redirect is never followed
}

TEST_F(RedirectTest, ResolvesRelativeTargetsAndRefusesUnusableOnes) {
  d_.on("GET", "/dir/page", HttpDouble::Reply::redirect(301, "../hop/0"));
  d_.on("GET", "/elsewhere", HttpDouble::Reply::redirect(302, "ftp://127.0.0.1/file"));
  d_.on("GET", "/nowhere", HttpDouble::Reply::redirect(307, "http://"));
  const HttpClient client;
  const auto relative = client.send(get(d_.url() + "/dir/page"));
  ASSERT_OK(relative);
  EXPECT_VALUE(relative->body, "arrived");
  for (const std::string path : {"/elsewhere", "/nowhere"}) {
    SCOPED_TRACE(path);
    const auto got = client.send(get(d_.url() + path));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().description,
              "error following redirect for url (" + d_.url() + path + ")");
  }
}

TEST_F(RedirectTest, CredentialsStayWithTheirOrigin) {
  HttpDouble other;  // another port: another origin
  other.on("GET", "/landing", HttpDouble::Reply::json(200, "{}"));
  d_.on("GET", "/away", HttpDouble::Reply::redirect(302, other.url() + "/landing"));
  d_.on("GET", "/near", HttpDouble::Reply::redirect(302, "/hop/0"));
  const std::vector<Header> headers = {
      {"Authorization", "Bearer tok"}, {"Api-Key", "k"}, {"X-Trace", "t"}};
  const HttpClient client;

  ASSERT_OK(client.send(get(d_.url() + "/near", headers)));
  const auto near = d_.requests().back();
  EXPECT_EQ(near.path, "/hop/0");
  EXPECT_EQ(near.header("Authorization"), "Bearer tok");
  EXPECT_EQ(near.header("Api-Key"), "k");

  ASSERT_OK(client.send(get(d_.url() + "/away", headers)));
  ASSERT_EQ(other.request_count(), 1u);
  const auto away = other.requests()[0];
  EXPECT_FALSE(away.has_header("Authorization"));
  EXPECT_FALSE(away.has_header("Api-Key"));
  EXPECT_EQ(away.header("X-Trace"), "t");
}

TEST_F(RedirectTest, MethodAndBodyAcrossRedirects) {
  HttpDouble other;
  other.on("POST", "/took", HttpDouble::Reply::json(200, "{}"));
  d_.on("POST", "/see-other", HttpDouble::Reply::redirect(303, "/landing"));
  d_.on("GET", "/landing", HttpDouble::Reply::json(200, "landed"));
  d_.on("POST", "/temporary", HttpDouble::Reply::redirect(307, "/took"));
  d_.on("POST", "/took", HttpDouble::Reply::json(200, "took"));
  d_.on("POST", "/cross", HttpDouble::Reply::redirect(308, other.url() + "/took", "stay"));
  const HttpClient client;
  const std::vector<Header> json = {{"Content-Type", "application/json"}};

  const auto see_other = client.send(post(d_.url() + "/see-other", "{}", json));
  ASSERT_OK(see_other);
  EXPECT_VALUE(see_other->body, "landed");
  const auto landed = d_.requests().back();
  EXPECT_EQ(landed.method, "GET");
  EXPECT_EQ(landed.body, "");
  EXPECT_FALSE(landed.has_header("Content-Type"));

  const auto temporary = client.send(post(d_.url() + "/temporary", R"({"a":1})", json));
  ASSERT_OK(temporary);
  EXPECT_VALUE(temporary->body, "took");
  EXPECT_EQ(d_.requests().back().body, R"({"a":1})");

  // A body is not carried to another origin: the redirect itself is the answer.
  const auto cross = client.send(post(d_.url() + "/cross", R"({"a":1})", json));
  ASSERT_OK(cross);
  EXPECT_EQ(cross->status, 308);
  EXPECT_VALUE(cross->body, "stay");
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(RedirectTest, RedirectErrorsHideTheKeyToo) {
  d_.on("GET", "/", HttpDouble::Reply::redirect(302, "gopher://x/?apikey=SECRET"));
  Request r = get(d_.url() + "/?i=tt1&apikey=SECRET");
  r.hidden_query_names = {"apikey"};
  const auto got = HttpClient().send(r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().description, "error following redirect for url (" + d_.url() + "/?i=tt1)");
}

// Two TLS doubles: one signed by a throw-away CA, one self-signed that nobody trusts.
class HttpTls : public HttpTest {
 protected:
  test::Sandbox sandbox_;
  test::TestCertificates certs_ = test::make_test_certificates(sandbox_.root());
  HttpDouble signed_by_ca_{certs_.server_cert, certs_.server_key};
  HttpDouble self_signed_{certs_.untrusted_cert, certs_.untrusted_key};

  void SetUp() override {
    signed_by_ca_.on("GET", "/x", HttpDouble::Reply::json(200, "secure"));
    self_signed_.on("GET", "/x", HttpDouble::Reply::json(200, "secure"));
  }

  // A private copy of the machine's store (empty where it has none), with the CA or without.
  std::filesystem::path store_copy(const std::string& name, bool with_ca) {
    std::string pem;
    if (std::filesystem::exists(kSystemCertificateStore)) {
      pem = test::Sandbox::read(kSystemCertificateStore);
    }
    if (with_ca) pem += "\n" + test::Sandbox::read(certs_.ca);
    return sandbox_.write(name, pem);
  }

  std::filesystem::path folder(const std::string& name) {
    std::filesystem::create_directories(sandbox_ / name);
    return sandbox_ / name;
  }

  static bool accepted(const HttpDouble& d, const std::filesystem::path& store) {
    HttpSettings settings;
    settings.certificate_store = store;
    const auto got = HttpClient(settings).send(get(d.url() + "/x"));
    if (got) return got->status == 200;
    EXPECT_TRUE(got.error().description.starts_with("error sending request for url (" + d.url() +
                                                    "/x): the server's certificate "))
        << got.error().description;
    return false;
  }
};

TEST_F(HttpTls, TrustsTheCertificateStoreWhereItExistsElseTheBuiltInSet) {
  struct Case {
    const char* what;
    std::filesystem::path store;
    bool ca_server_accepted;
  };
  const Case cases[] = {
      {"a store that holds the CA", store_copy("with-ca.pem", true), true},
      {"a store without it", store_copy("without-ca.pem", false), false},
      {"no store: the built-in set, which lacks it", sandbox_ / "missing.pem", false},
      {"a store that cannot be read trusts nothing", folder("a-folder"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(accepted(signed_by_ca_, c.store), c.ca_server_accepted);
    EXPECT_FALSE(accepted(self_signed_, c.store));
  }
  EXPECT_EQ(self_signed_.request_count(), 0u);
  EXPECT_EQ(signed_by_ca_.request_count(), 1u);

  // Which set that is, as the client gets it.
  EXPECT_EQ(*detail::trusted_roots(sandbox_ / "missing.pem"), detail::root_certificates());
  EXPECT_EQ(*detail::trusted_roots(cases[0].store), test::Sandbox::read(cases[0].store));
  EXPECT_EQ(*detail::trusted_roots(cases[3].store), "");
}

TEST_F(HttpTls, AChangedStoreCountsForTheNextClient) {
  // As update-ca-certificates does: a new file renamed over the old one.
  const auto store = store_copy("store.pem", false);
  EXPECT_FALSE(accepted(signed_by_ca_, store));
  std::filesystem::rename(store_copy("next.pem", true), store);
  EXPECT_TRUE(accepted(signed_by_ca_, store));
  // A root taken out is distrusted as soon.
  std::filesystem::rename(store_copy("after.pem", false), store);
  EXPECT_FALSE(accepted(signed_by_ca_, store));
}

TEST_F(HttpTls, TheTestCaIsTrustedBesideTheSystemsRoots) {
  // The machine's store does not hold the throw-away CA, so without the test CA this fails.
  auto got = HttpClient().send(get(signed_by_ca_.url() + "/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().description.starts_with("error sending request for url (" +
                                                  signed_by_ca_.url() + "/x): "));

  ASSERT_OK(set_extra_ca_file_for_testing(certs_.ca));
  const HttpClient client;
  got = client.send(get(signed_by_ca_.url() + "/x"));
  ASSERT_OK(got);
  EXPECT_VALUE(got->body, "secure");
  EXPECT_TRUE(accepted(signed_by_ca_, sandbox_ / "missing.pem"));  // beside the built-in set too

  got = client.send(get(self_signed_.url() + "/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().description.starts_with("error sending request for url (" +
                                                  self_signed_.url() + "/x): "));
  EXPECT_EQ(self_signed_.request_count(), 0u);

  EXPECT_FALSE(set_extra_ca_file_for_testing(sandbox_ / "missing.pem").has_value());
}

// Each way a server's certificate is refused says so and why, with the URL as ever and
// without its key.
TEST_F(HttpTls, ARefusedCertificateSaysWhy) {
  HttpDouble elsewhere{certs_.elsewhere_cert, certs_.elsewhere_key};
  elsewhere.on("GET", "/x", HttpDouble::Reply::json(200, "secure"));
  const auto store_with_ca = store_copy("with-ca.pem", true);
  struct Case {
    const char* what;
    const HttpDouble& server;
    std::filesystem::path store;
    std::string why;  // after "the server's certificate "
  };
  const Case cases[] = {
      {"self-signed", self_signed_, store_with_ca,
       "was not accepted (SSL certificate problem: self-signed certificate)"},
      {"an unknown authority", signed_by_ca_, store_copy("without-ca.pem", false),
       "was not accepted (SSL certificate problem: unable to get local issuer certificate)"},
      {"another host's", elsewhere, store_with_ca,
       "was not accepted (SSL: no alternative certificate subject name matches target host "
       "name '127.0.0.1')"},
      {"a store that cannot be read", signed_by_ca_, folder("a-folder"),
       "could not be checked: no trusted certificate could be read from " +
           (sandbox_ / "a-folder").string() + " (error importing CA certificate blob)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpSettings settings;
    settings.certificate_store = c.store;
    Request r = get(c.server.url() + "/x?i=1&apikey=SECRET");
    r.hidden_query_names = {"apikey"};
    const auto got = HttpClient(settings).send(r);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().description, "error sending request for url (" + c.server.url() +
                                           "/x?i=1): the server's certificate " + c.why);
  }
  // A failure that is not the certificate's keeps the plain text.
  const std::string closed = "https://127.0.0.1:9/x";
  const auto refused = HttpClient().send(get(closed));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description, "error sending request for url (" + closed + ")");
}

TEST(HttpForm, EncodesLikeAnHtmlForm) {
  EXPECT_EQ(form_encode("Foo Bar&Baz=1"), "Foo+Bar%26Baz%3D1");
  EXPECT_EQ(form_encode("a*b-c.d_e~f/g+h"), "a*b-c.d_e%7Ef%2Fg%2Bh");
  EXPECT_EQ(form_encode("Amélie"), "Am%C3%A9lie");
  EXPECT_EQ(query_string({}), "");
  EXPECT_EQ(query_string({{"s", "x y"}, {"type", "series"}}), "?s=x+y&type=series");
}

}  // namespace
}  // namespace ot::core::web
