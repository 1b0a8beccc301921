// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one HTTP client of the online services (libcurl underneath; no other file includes curl).
// - HTTP/1.1; TLS 1.2 or 1.3 verified against the system's certificate store, or the roots
//   built into the executable where the system has none;
// - proxies chosen by our own rules from the environment as it is when the client is built
//   (core/web/proxy.h);
// - redirects (301, 302, 303, 307, 308) followed by our own loop, at most 10: "Authorization"
//   and "Api-Key" are dropped when the origin changes, 301/302/303 turn a POST into a GET
//   without body, and a 307/308 to another origin of a request with a body is not followed;
// - every request carries "Accept: */*" and what HTTP/1.1 needs, and nothing else unless the
//   caller adds it: no user agent, no compression asked for, no cookies, no referrer; a reply
//   sent with a gzip or deflate content encoding all the same is decoded;
// - only http and https URLs; header values holding control characters are refused;
// - reply bodies are read whole, at most kMaxReplyBytes.
// Requests made one after another on one client (or its copies) reuse the kept-alive connection.
// A client may be used from several threads at once. Setting up a connection (name lookup, TCP,
// a proxy's handshake, TLS) may take 30 s; after that there is no overall time limit, but a peer
// that sends nothing for 30 s, at any point of its reply, fails the request.

#include <chrono>
#include <condition_variable>
#include <cstddef>  // size_t
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/log.h"

namespace ot::core::web {

inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;
inline constexpr char kSystemCertificateStore[] = "/etc/ssl/certs/ca-certificates.crt";

// A failure before a usable reply. `description` is the one-line text that the service errors
// carry: "builder error", "error sending request for url (…)", "error following redirect for
// url (…)", "request or response body error". A URL in it never shows a hidden query pair. A
// server certificate that TLS refused adds why: "error sending request for url (…): the server's
// certificate was not accepted (…)", in libcurl's words.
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
  // The wait that the reply's first Retry-After header asks for, in seconds or as an HTTP date
  // (then counted from now, never below 0); nullopt without a usable one.
  std::optional<std::chrono::seconds> retry_after;
};

// Ends requests from outside: every request in flight of the clients built with one ends at once,
// a pause of theirs (see pause) ends too, and every later request fails before it starts, each
// with its send error. There is no way back. Safe to use from any thread.
class RequestStop {
 public:
  void end();
  [[nodiscard]] bool ended() const;
  // Waits `length`, or less when ended; true when the whole wait passed.
  [[nodiscard]] bool pause(std::chrono::milliseconds length) const;

 private:
  friend class HttpClient;
  [[nodiscard]] bool enter(void* multi);
  void leave(void* multi);

  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  std::vector<void*> multis_;  // the transfers running now, each woken by end
  bool ended_ = false;
};

// How a client's requests run. The defaults are the production values; tests shorten them.
struct HttpSettings {
  // Setting up one connection: name lookup, TCP, a proxy's handshake and TLS.
  std::chrono::milliseconds connect_timeout{30'000};
  // A peer that sends nothing for this long after the connection is set up fails the request.
  std::chrono::milliseconds stall_timeout{30'000};
  // The length of one second of a wait that a service asks for (see service.h).
  std::chrono::milliseconds retry_second{1'000};
  // Shared by every client the settings are copied into; the process's shutdown ends it.
  std::shared_ptr<RequestStop> stop = std::make_shared<RequestStop>();
  // The system's certificate store (a PEM bundle), kept current by the ca-certificates package
  // and update-ca-certificates. Where it does not exist the built-in roots are used.
  std::filesystem::path certificate_store = kSystemCertificateStore;
  // Where a request that libcurl failed (or a libcurl that could not be loaded) leaves its
  // trace, with libcurl's own code and text; none by default.
  std::shared_ptr<const base::LogSink> log;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&);
  HttpClient& operator=(const HttpClient&);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // One request, redirects included. Every status is a response; only failing to get one is an
  // error.
  [[nodiscard]] tl::expected<Response, HttpError> send(const Request& request) const;

  [[nodiscard]] const HttpSettings& settings() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // copies share the connections
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded form of one name or value: ASCII letters, digits and
// "*-._" stay, a blank becomes "+", every other byte "%XX" (upper-case hexadecimal).
[[nodiscard]] std::string form_encode(std::string_view text);

// "?name=value&…" in the given order; the empty text for no pairs.
[[nodiscard]] std::string query_string(const QueryPairs& pairs);

}  // namespace ot::core::web
