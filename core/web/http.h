#pragma once
// The one HTTP client of the online services (libcurl underneath; no other file includes curl).
// - HTTP/1.1; TLS 1.2 or 1.3 verified against the roots built into the executable only;
// - proxies chosen by our own rules from the environment as it is when the client is built
//   (core/web/proxy.h);
// - redirects (301, 302, 303, 307, 308) followed by our own loop, at most 10: "Authorization"
//   and "Api-Key" are dropped when the origin changes, 301/302/303 turn a POST into a GET
//   without body, and a 307/308 to another origin of a request with a body is not followed;
// - every request carries "Accept: */*" and what HTTP/1.1 needs, and nothing else unless the
//   caller adds it: no user agent, no compression, no cookies, no referrer;
// - only http and https URLs; header values holding control characters are refused;
// - reply bodies are read whole, at most kMaxReplyBytes.
// Requests made one after another on one client (or its copies) reuse the kept-alive connection.
// A client may be used from several threads at once. Setting up a connection (name lookup, TCP,
// a proxy's handshake, TLS) may take 30 s; after that there is no overall time limit, but a peer
// that sends nothing for two minutes fails the request.

#include <cstddef>  // size_t
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace ot::core::web {

inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;

// A failure before a usable reply. `description` is the one-line text that the service errors
// carry: "builder error", "error sending request for url (…)", "error following redirect for
// url (…)", "request or response body error". A URL in it never shows a hidden query pair.
struct HttpError {
  enum class Kind { Builder, Send, Redirect, Body };
  Kind kind = Kind::Send;
  std::string description;
};

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;                  // absolute http or https URL, query included
  std::vector<Header> headers;      // beside "Accept: */*" and what HTTP/1.1 requires
  std::optional<std::string> body;  // POST only; name its Content-Type in `headers`
  // Names of query pairs that no error text may show (a key sent in the query string).
  std::vector<std::string> hidden_query_names;
};

struct Response {
  std::uint16_t status = 0;
  // The whole body as received, or why it could not be read (the status still stands).
  tl::expected<std::string, HttpError> body;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&);
  HttpClient& operator=(const HttpClient&);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One request, redirects included. Every status is a response; only failing to get one is an
  // error.
  [[nodiscard]] tl::expected<Response, HttpError> send(const Request& request) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // copies share the connections
};

// For the process's shutdown: every request in flight, on any client, ends at once, and every
// later one fails before it starts, each with its send error. There is no way back.
void end_all_requests();
// Tests only: lets requests run again after end_all_requests.
void allow_requests_again_for_testing();

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded form of one name or value: ASCII letters, digits and
// "*-._" stay, a blank becomes "+", every other byte "%XX" (upper-case hexadecimal).
[[nodiscard]] std::string form_encode(std::string_view text);

// "?name=value&…" in the given order; the empty text for no pairs.
[[nodiscard]] std::string query_string(const QueryPairs& pairs);

}  // namespace ot::core::web
