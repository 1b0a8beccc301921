// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/ascii.h"
#include "core/paths.h"
#include "core/web/endpoints.h"
#include "core/web/http_parts.h"
#include "core/web/proxy.h"
#include "core/web/root_certificates.h"

namespace ot::core::web {
namespace {

constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kBodyError = "request or response body error";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using base::ascii_lower;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

struct CurluDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Curlu = std::unique_ptr<CURLU, CurluDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

// The URL as a browser would take it from a text: blanks and control characters at either end
// dropped, tabs and line breaks dropped, other unsafe bytes percent-encoded.
std::string clean_url_text(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Control characters (tab excepted) would end the header line or smuggle another one in.
bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_sensitive(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "api-key");
}

}  // namespace

namespace detail {

// `text` on its own, or resolved against `base` (a redirect's Location). nullopt: unusable.
std::optional<Target> parse_target(std::string_view text, const std::string* base) {
  Curlu u(curl_url());
  if (!u) return std::nullopt;
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;  // so that other schemes are ours to refuse
  if (base != nullptr && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), kFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string cleaned = clean_url_text(text);
  if (cleaned.empty() ||
      curl_url_set(u.get(), CURLUPART_URL, cleaned.c_str(), kFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  Target t;
  t.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  t.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  if (t.host.empty()) return std::nullopt;
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return std::nullopt;
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  auto url = url_part(u.get(), CURLUPART_URL);
  if (!url) return std::nullopt;
  t.url = std::move(*url);
  t.origin = t.scheme + "://" + ascii_lower(t.host) + ":" + *port;
  return t;
}

// The URL as error texts show it: no user information and none of the hidden query pairs.
std::string display_url(const std::string& url, const std::vector<std::string>& hidden) {
  Curlu u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  if (const auto query = url_part(u.get(), CURLUPART_QUERY); query && !hidden.empty()) {
    std::string kept;
    std::string_view rest = *query;
    while (true) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const std::string_view name = pair.substr(0, pair.find('='));
      bool hide = false;
      for (const auto& h : hidden) hide = hide || name == h;
      if (!hide) {
        if (!kept.empty()) kept += '&';
        kept.append(pair);
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    curl_url_set(u.get(), CURLUPART_QUERY, kept.empty() ? nullptr : kept.c_str(), 0);
  }
  return url_part(u.get(), CURLUPART_URL).value_or("");
}

void read_head_line(ReplyHead& head, std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    head = ReplyHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int code = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return;
        code = code * 10 + (c - '0');
      }
      head.status = static_cast<std::uint16_t>(code);
    }
    return;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (head.status >= 200) head.complete = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!head.location && iequals(name, "location")) {
    head.location = std::string(value);
  } else if (!head.retry_after && iequals(name, "retry-after")) {
    head.retry_after = std::string(value);
  } else if (iequals(name, "content-length")) {
    std::size_t announced = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
    if (ec == std::errc() && end == value.data() + value.size()) head.announced_length = announced;
  }
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectStep follow_redirect(Hop& hop, std::uint16_t status, std::string_view location) {
  auto next = parse_target(location, &hop.target.url);
  if (!next) return RedirectStep::Unusable;
  const bool cross_origin = next->origin != hop.target.origin;
  // A body must not travel to another origin unasked: the redirect is the answer.
  if (cross_origin && hop.body && (status == 307 || status == 308)) return RedirectStep::Answer;
  if (cross_origin)
    std::erase_if(hop.headers, [](const Header& x) { return is_sensitive(x.name); });
  if (status == 301 || status == 302 || status == 303) {
    hop.body.reset();
    std::erase_if(hop.headers, [](const Header& x) {
      return iequals(x.name, "content-type") || iequals(x.name, "content-length") ||
             iequals(x.name, "content-encoding") || iequals(x.name, "transfer-encoding");
    });
    if (hop.method == Method::Post) hop.method = Method::Get;
  }
  hop.target = std::move(*next);
  return RedirectStep::Follow;
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks learn about the reply of one hop.
struct Transfer {
  detail::ReplyHead head;
  std::string body;
  // libcurl's own words on a failure, beside its code.
  std::array<char, CURL_ERROR_SIZE> error{};
  // When the peer last sent something, counted from the end of the connection's set-up (a
  // reused connection's too); nullopt while it is still being set up.
  std::optional<Clock::time_point> last_heard;
};

// libcurl calls this once the connection is ready and the request is about to go out.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->last_heard = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_heard = Clock::now();
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  detail::read_head_line(t.head, line);
  if (line.rfind("HTTP/", 0) == 0) {
    t.body.clear();  // an interim reply's body, if any, is not this one's
  } else if (t.head.announced_length > t.body.capacity()) {
    // Room for the whole body at once (within the cap) instead of growing it piece by piece.
    t.body.reserve(std::min(t.head.announced_length, kMaxReplyBytes));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_heard = Clock::now();
  const std::size_t length = size * count;
  if (t.body.size() + length > kMaxReplyBytes) return 0;  // aborts the transfer
  t.body.append(data, length);
  return length;
}

std::optional<std::chrono::seconds> wait_asked(const std::optional<std::string>& retry_after) {
  if (!retry_after || retry_after->empty()) return std::nullopt;
  const std::string& text = *retry_after;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than any sensible wait: the most a number here can say.
    if (text.size() > 9) return std::chrono::seconds(999'999'999);
    return std::chrono::seconds(std::stol(text));
  }
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::chrono::seconds(std::max<time_t>(0, when - std::time(nullptr)));
}

// libcurl's code, its name for it and its own account of this transfer, for the trace of a
// request that it failed.
void log_curl_failure(const base::LogSink* log, CURLcode rc, const Transfer& t,
                      const std::string& shown_url) {
  if (log == nullptr) return;
  const std::string code = std::to_string(static_cast<int>(rc));
  const std::string_view name = curl_easy_strerror(rc);
  const std::string_view detail(t.error.data(), ::strnlen(t.error.data(), t.error.size()));
  std::string message = "libcurl error " + code + " (" + std::string(name) + ")";
  if (!detail.empty()) message += ": " + std::string(detail);
  message += " for url (" + shown_url + ")";
  base::log_failure(log, message, {{"OT_CURL_CODE", code}, {"OT_URL", shown_url}});
}

// Why the server's certificate was refused, in libcurl's words (its account of this transfer,
// else its text for the code); nullopt when the failure was not the certificate's. Roots that
// did not load (a store that is there but unreadable, or holds none) check nothing.
std::optional<std::string> certificate_refusal(CURLcode rc, const Transfer& t,
                                               const std::filesystem::path& store) {
  const std::string_view detail(t.error.data(), ::strnlen(t.error.data(), t.error.size()));
  const std::string why(detail.empty() ? std::string_view(curl_easy_strerror(rc)) : detail);
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "the server's certificate was not accepted (" + why + ")";
    case CURLE_SSL_CACERT_BADFILE:
      return "the server's certificate could not be checked: no trusted certificate could be "
             "read from " +
             path_text(store) + " (" + why + ")";
    default:
      return std::nullopt;
  }
}

HttpError builder_error() {
  return {HttpError::Kind::Builder, std::string(kBuilderError)};
}

// An easy handle and the multi handle it always runs in: the multi handle keeps the connections
// between requests, and its wait can be interrupted from another thread.
struct Connection {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

}  // namespace

void RequestStop::end() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  for (void* m : multis_) curl_multi_wakeup(static_cast<CURLM*>(m));
  woken_.notify_all();
}

bool RequestStop::ended() const {
  const std::lock_guard lock(mutex_);
  return ended_;
}

bool RequestStop::pause(std::chrono::milliseconds length) const {
  std::unique_lock lock(mutex_);
  return !woken_.wait_for(lock, length, [this] { return ended_; });
}

bool RequestStop::enter(void* multi) {
  const std::lock_guard lock(mutex_);
  if (ended_) return false;
  multis_.push_back(multi);
  return true;
}

void RequestStop::leave(void* multi) {
  const std::lock_guard lock(mutex_);
  std::erase(multis_, multi);
}

struct HttpClient::Impl {
  HttpSettings settings;
  std::shared_ptr<const std::string> roots;
  ProxySettings proxies = ProxySettings::from_environment();
  std::mutex mutex;
  std::vector<Connection> idle;

  explicit Impl(HttpSettings s)
      : settings(std::move(s)), roots(detail::trusted_roots(settings.certificate_store)) {
    global_init();
  }
  ~Impl() {
    for (const Connection& c : idle) {
      curl_multi_cleanup(c.multi);
      curl_easy_cleanup(c.easy);
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  CURL* make_handle() const {
    CURL* h = curl_easy_init();
    if (h == nullptr) return nullptr;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // Only the roots chosen when the client was built (handed over per request, see send):
    // libcurl is not to look for a bundle file or certificate folder of its own.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
    // Proxies are chosen per request by our own rules; an empty NOPROXY keeps libcurl from
    // reading the environment itself.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // Bounds the whole set-up, a proxy's CONNECT and both TLS handshakes included (libcurl's
    // default is five minutes); the stall rule covers everything after it.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    // A transfer that ends while its name lookup still waits on a silent name server leaves
    // the lookup's thread to finish alone; by default libcurl waits for it, which outlasts both
    // the bound above and the end at shutdown.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    // Nothing is asked for, but a reply compressed all the same is decoded ("Accept-Encoding:"
    // in every request's header list keeps the header itself out).
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    return h;
  }

  // A connection from the pool, or a new one; easy nullptr when none could be made.
  Connection take() {
    {
      const std::lock_guard lock(mutex);
      if (!idle.empty()) {
        const Connection c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    Connection c{make_handle(), curl_multi_init()};
    if (c.easy == nullptr || c.multi == nullptr) {
      curl_multi_cleanup(c.multi);
      curl_easy_cleanup(c.easy);
      return {};
    }
    return c;
  }

  void give(const Connection& c) {
    const std::lock_guard lock(mutex);
    idle.push_back(c);
  }

  // Runs the transfer set up on `c` to its end, until the stop ends it, or until the peer has been
  // silent for the stall bound.
  CURLcode perform(const Connection& c, Transfer& t) const {
    RequestStop& stop = *settings.stop;
    if (!stop.enter(c.multi)) return CURLE_ABORTED_BY_CALLBACK;
    const auto stall = settings.stall_timeout;
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(c.multi, c.easy) == CURLM_OK) {
      for (;;) {
        int still_running = 0;
        if (curl_multi_perform(c.multi, &still_running) != CURLM_OK) break;
        if (still_running == 0) {
          int left = 0;
          while (const CURLMsg* message = curl_multi_info_read(c.multi, &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
          }
          break;
        }
        if (stop.ended()) {
          result = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        auto wait = std::chrono::milliseconds(1000);
        if (t.last_heard) {
          const auto silent =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *t.last_heard);
          if (silent >= stall) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
          }
          wait = std::min(wait, stall - silent + std::chrono::milliseconds(1));
        }
        // libcurl's own timers (the connection bound) end the wait when due, the stop wakes it.
        if (curl_multi_poll(c.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
            CURLM_OK)
          break;
      }
      curl_multi_remove_handle(c.multi, c.easy);
    }
    stop.leave(c.multi);
    return result;
  }
};

HttpClient::HttpClient(HttpSettings settings)
    : impl_(std::make_shared<Impl>(std::move(settings))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(const HttpClient&) = default;
HttpClient& HttpClient::operator=(const HttpClient&) = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpSettings& HttpClient::settings() const {
  return impl_->settings;
}

tl::expected<Response, HttpError> HttpClient::send(const Request& request) const {
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      return tl::make_unexpected(builder_error());
  }
  if (request.body && request.method != Method::Post) return tl::make_unexpected(builder_error());
  auto first = detail::parse_target(request.url);
  if (!first) return tl::make_unexpected(builder_error());

  struct Lease {
    Impl& impl;
    Connection connection;
    ~Lease() {
      if (connection.easy != nullptr) impl.give(connection);
    }
  } lease{*impl_, impl_->take()};
  CURL* h = lease.connection.easy;
  if (h == nullptr) {
    const auto missing = detail::curl_load_error();
    base::log_failure(impl_->settings.log.get(),
                      missing ? "libcurl could not be loaded: " + *missing
                              : std::string("libcurl could not set up a transfer"));
    return tl::make_unexpected(builder_error());
  }

  detail::Hop hop{std::move(*first), request.method, request.headers, request.body};
  const detail::Target& target = hop.target;
  const auto shown = [&](const std::string& url) {
    return detail::display_url(url, request.hidden_query_names);
  };

  for (int redirects = 0;; ++redirects) {
    Slist list;
    const auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return false;
      static_cast<void>(list.release());
      list.reset(grown);
      return true;
    };
    bool built = append("Accept-Encoding:");
    bool has_content_type = false;
    for (const auto& header : hop.headers) {
      has_content_type = has_content_type || iequals(header.name, "content-type");
      // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
      built = built &&
              append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (hop.method == Method::Post) {
      built = built && append("Expect:");  // no 100-continue round trip
      if (!has_content_type) built = built && append("Content-Type:");  // no form type of our own
    }
    if (!built) return tl::make_unexpected(builder_error());

    Transfer transfer;
    const auto proxy = impl_->proxies.proxy_for(target.scheme, target.host);
    curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // libcurl copies the roots into every transfer that has them set, so only TLS gets them.
    curl_blob roots{const_cast<char*>(impl_->roots->data()), impl_->roots->size(),
                    CURL_BLOB_NOCOPY};
    const bool tls_proxy = proxy && proxy->rfind("https://", 0) == 0;
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, target.scheme == "https" ? &roots : nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, tls_proxy ? &roots : nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    if (hop.method == Method::Post) {
      static const std::string kNoBody;
      const std::string& payload = hop.body ? *hop.body : kNoBody;  // lives until the transfer ends
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error.data());
    const CURLcode rc = impl_->perform(lease.connection, transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);

    if (rc != CURLE_OK)
      log_curl_failure(impl_->settings.log.get(), rc, transfer, shown(target.url));
    if (!transfer.head.complete) {
      std::string description = "error sending request for url (" + shown(target.url) + ")";
      if (const auto refusal =
              certificate_refusal(rc, transfer, impl_->settings.certificate_store)) {
        description += ": " + *refusal;
      }
      return tl::make_unexpected(HttpError{HttpError::Kind::Send, std::move(description)});
    }
    const auto status = transfer.head.status;
    if (detail::is_redirect(status) && transfer.head.location) {
      const auto redirect_error = [&] {
        return tl::make_unexpected(
            HttpError{HttpError::Kind::Redirect,
                      "error following redirect for url (" + shown(target.url) + ")"});
      };
      if (redirects >= kMaxRedirects) return redirect_error();
      switch (detail::follow_redirect(hop, status, *transfer.head.location)) {
        case detail::RedirectStep::Follow:
          continue;
        case detail::RedirectStep::Unusable:
          return redirect_error();
        case detail::RedirectStep::Answer:
          break;
      }
    }
    Response response;
    response.status = status;
    response.retry_after = wait_asked(transfer.head.retry_after);
    if (rc == CURLE_OK) {
      response.body = std::move(transfer.body);
    } else {
      response.body =
          tl::make_unexpected(HttpError{HttpError::Kind::Body, std::string(kBodyError)});
    }
    return response;
  }
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string query_string(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += out.empty() ? '?' : '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace ot::core::web
