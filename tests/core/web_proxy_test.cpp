// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/web/http.h"
#include "support/expected.h"
#include "support/http_double.h"
#include "support/sandbox.h"
#include "support/web_printers.h"

namespace ot::core::web {
namespace {

// Checks which proxy a request is given and then that the client really takes that route. The
// ProxyChoice tests hand a map to the settings through this lookup, or call the matching functions
// directly, and so leave the process environment alone. The ProxyRoute tests set real variables
// for the length of a scope and tell the route from the reply's body and from which double saw the
// request. The lookup owns its copy of the map, so it may outlive the argument, and it keeps an
// unset name (nullopt) apart from one set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyChoice, FromTheEnvironment) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    // The proxy expected for each scheme; nullopt stands for a direct connection.
    std::optional<std::string> http, https;
  };
  const std::optional<std::string> direct;
  const Case cases[] = {
      {"nothing set", {}, direct, direct},
      {"scheme-specific",
       {{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:2"}},
       "http://h:1",
       "http://s:2"},
      {"upper case first",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
       "http://upper:1",
       direct},
      {"lower case alone", {{"https_proxy", "http://lower:2"}}, direct, "http://lower:2"},
      {"all for both", {{"ALL_PROXY", "socks5h://a:3"}}, "socks5h://a:3", "socks5h://a:3"},
      {"specific beats all",
       {{"ALL_PROXY", "http://a:3"}, {"HTTPS_PROXY", "http://s:2"}},
       "http://a:3",
       "http://s:2"},
      {"upper all before lower all",
       {{"ALL_PROXY", "http://A:3"}, {"all_proxy", "http://a:3"}},
       "http://A:3",
       "http://A:3"},
      {"blank counts as unset",
       {{"HTTP_PROXY", "  "}, {"http_proxy", "http://lower:1"}},
       "http://lower:1",
       direct},
      {"unusable counts as unset",
       {{"HTTPS_PROXY", "ftp://x:1"}, {"ALL_PROXY", "http://a:3"}},
       "http://a:3",
       "http://a:3"},
      {"no scheme means http",
       {{"HTTP_PROXY", "proxy.local:3128"}},
       "http://proxy.local:3128",
       direct},
      {"CGI: everything direct",
       {{"REQUEST_METHOD", "GET"},
        {"HTTP_PROXY", "http://h:1"},
        {"HTTPS_PROXY", "http://s:2"},
        {"ALL_PROXY", "http://a:3"}},
       direct,
       direct},
      {"CGI even when empty",
       {{"REQUEST_METHOD", ""}, {"HTTPS_PROXY", "http://s:2"}},
       direct,
       direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = ProxySettings::from_environment(env_of(c.env));
    EXPECT_EQ(settings.proxy_for("http", "api.example.org"), c.http);
    EXPECT_EQ(settings.proxy_for("https", "api.example.org"), c.https);
  }
}

TEST(ProxyChoice, NoProxyFromTheEnvironment) {
  // The two spellings are not merged: with NO_PROXY set, the lower-case list is ignored, so
  // api.tvmaze.com still goes through the proxy.
  auto s = ProxySettings::from_environment(env_of(
      {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "themoviedb.org"}, {"no_proxy", "tvmaze.com"}}));
  EXPECT_EQ(s.proxy_for("https", "api.themoviedb.org"), std::nullopt);
  EXPECT_EQ(s.proxy_for("https", "api.tvmaze.com"), "http://p:1");
  // With the upper-case variable gone, the lower-case list takes effect for the same host.
  s = ProxySettings::from_environment(
      env_of({{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "tvmaze.com"}}));
  EXPECT_EQ(s.proxy_for("https", "api.tvmaze.com"), std::nullopt);
}

TEST(ProxyChoice, NoProxyMatching) {
  struct Case {
    std::string_view no_proxy, host;
    bool excluded;
  };
  // A name matches itself and what ends in a dot plus the name, so "notexample.com" stays out.
  // Ranges compare leading bits: fe80 and fe90 first differ in the twelfth bit, so both lie in
  // fe80::/10. An empty entry between commas matches nothing, and IPv6 hosts come in brackets
  // though the list has none.
  const Case cases[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"*", "10.1.2.3", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.evil.net", false},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"*.example.com", "api.example.com", true},
      {"*.example.com", "example.org", false},
      {"EXAMPLE.com", "Api.Example.COM", true},
      {" foo.org , example.com ", "example.com", true},
      {"foo.org,,bar.org", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/33", "192.168.1.1", false},  // not a range: treated as nothing
      {"::1", "[::1]", true},
      {"fe80::/10", "[fe80::1]", true},
      {"fe80::/10", "[fe90::1]", true},
      {"fe80::/10", "[2001:db8::1]", false},
      {"127.0.0.1", "localhost", false},  // an address never matches a name
      {"localhost", "127.0.0.1", false},  // nor a name an address
      {"1.2.3.4", "1.2.3.4.example.com", false},
  };
  for (const auto& c : cases) {
    // The views are turned into strings first, as string_view has no + for joining.
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + std::string(c.host));
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host), c.excluded);
  }
}

TEST(ProxyChoice, UsableProxyValues) {
  EXPECT_EQ(usable_proxy("http://user:pw@p:3128"), "http://user:pw@p:3128");
  EXPECT_EQ(usable_proxy("HTTPS://p:443"), "https://p:443");
  EXPECT_EQ(usable_proxy("[::1]:8080"), "http://[::1]:8080");
  EXPECT_EQ(usable_proxy("socks4://p:1"), std::nullopt);
  EXPECT_EQ(usable_proxy("http://"), std::nullopt);
  EXPECT_EQ(usable_proxy("http://:8080"), std::nullopt);
  EXPECT_EQ(usable_proxy("http://p q:1"), std::nullopt);
  EXPECT_EQ(usable_proxy(""), std::nullopt);
}

// The client against a proxy double: plain requests arrive in absolute form, https ones as a
// CONNECT, which this proxy refuses.
class ProxyRoute : public ::testing::Test {
 protected:
  ProxyRoute()
      : proxy_([](const std::string& request) {
          // rfind with position 0 looks only at the start, so this tests for a prefix; a CONNECT
          // further on in the request would not count.
          if (request.rfind("CONNECT ", 0) == 0) return test::http_reply(403, "Forbidden", "");
          return test::http_reply(200, "OK", "via proxy");
        }) {
    // The target answers "direct" and the proxy "via proxy", so the body alone tells which way a
    // request went.
    target_.on("GET", "/x", test::HttpDouble::Reply::text(200, "direct"));
  }

  // Gives the first line of the i-th request the proxy received, or "" if there were fewer, so a
  // missing request fails the comparison instead of reading past the end.
  std::string request_line(std::size_t i) const {
    const auto all = proxy_.requests();
    return i < all.size() ? all[i].substr(0, all[i].find("\r\n")) : std::string();
  }

  // Declared before the doubles, so the variables are cleared before either starts. A test then
  // sets only the variables it needs.
  test::ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  test::RawTcpDouble proxy_;
  test::HttpDouble target_;
};

// Folds the outcomes into one string, so a failed comparison shows the error's description.
// "unreadable" stands for a reply that arrived without a usable body.
std::string body_of(const tl::expected<Response, HttpError>& r) {
  if (!r) return "error: " + r.error().description;
  return r->body ? *r->body : "unreadable";
}

TEST_F(ProxyRoute, PlainRequestsGoThroughTheChosenProxy) {
  // Set before the client is created, as in the other tests of this fixture.
  const test::ScopedEnv http("HTTP_PROXY", proxy_.url().c_str());
  Request r;
  r.url = target_.url() + "/x";
  r.headers = {{"Authorization", "Bearer tok"}};
  EXPECT_EQ(body_of(HttpClient().send(r)), "via proxy");
  // The request line holds the full address, not just "/x", since the proxy has to learn the
  // target from it.
  EXPECT_EQ(request_line(0), "GET " + target_.url() + "/x HTTP/1.1");
  EXPECT_EQ(target_.request_count(), 0u);
}

TEST_F(ProxyRoute, NoProxyAndCgiGoDirect) {
  const test::ScopedEnv all("ALL_PROXY", proxy_.url().c_str());
  Request r;
  r.url = target_.url() + "/x";
  {
    const test::ScopedEnv no("NO_PROXY", "example.org, 127.0.0.0/8");
    EXPECT_EQ(body_of(HttpClient().send(r)), "direct");
  }
  {
    const test::ScopedEnv cgi("REQUEST_METHOD", "POST");
    EXPECT_EQ(body_of(HttpClient().send(r)), "direct");
  }
  // Both inner scopes have ended and ALL_PROXY still holds, so the direct answers above were due
  // to the variables set there. The count of one below confirms that neither of them touched the
  // proxy.
  EXPECT_EQ(body_of(HttpClient().send(r)), "via proxy");
  EXPECT_EQ(proxy_.requests().size(), 1u);
}

TEST_F(ProxyRoute, HttpsTunnelsThroughTheProxy) {
  const test::ScopedEnv https("HTTPS_PROXY", proxy_.url().c_str());
  Request r;
  // The target speaks plain HTTP, but that does not matter: the proxy refuses the tunnel before
  // TLS could begin.
  r.url = "https://127.0.0.1:" + std::to_string(target_.port()) + "/x";
  const auto got = HttpClient().send(r);
  ASSERT_FALSE(got.has_value());
  // The proxy's 403 is not handed on as a response; the caller sees a request that could not be
  // sent.
  EXPECT_EQ(got.error().description, "error sending request for url (" + r.url + ")");
  // A tunnel names only host and port, so the path "/x" is not shown to the proxy.
  EXPECT_EQ(request_line(0), "CONNECT 127.0.0.1:" + std::to_string(target_.port()) + " HTTP/1.1");
}

}  // namespace
}  // namespace ot::core::web
