// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loopback doubles of the online services, started by the tests themselves on 127.0.0.1:
// - HttpDouble: a cpp-httplib server (plain or TLS) answering canned or computed replies per
//   method and path, recording every GET and POST (method, raw target, headers, body, client port);
// - RawTcpDouble: a bare TCP server whose script turns the raw request bytes into the raw reply
//   bytes, then closes the connection (closed connections, garbled replies, exact request heads,
//   and a proxy imitation);
// - StallingTcpDouble: a TCP server that takes every connection and never answers, or only
//   trickles a byte now and then (a hung service or proxy);
// - web_fixture: a reply fixture from tests/data/web;
// - make_test_certificates: a throw-away CA and a server certificate for 127.0.0.1, made with
//   the openssl tool, plus a self-signed certificate that nothing trusts.
// The program must link cpp-httplib through pkg-config (PkgConfig::HTTPLIB), whose flags make
// every file see the same httplib as the library was built with.

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ot::test {

class HttpDouble {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers{};

    static Reply json(int status, std::string body) { return {status, std::move(body)}; }
    static Reply text(int status, std::string body) {
      return {status, std::move(body), "text/plain"};
    }
    static Reply redirect(int status, std::string location, std::string body = "") {
      return {status, std::move(body), "text/plain", {{"Location", std::move(location)}}};
    }
  };
  using Handler = std::function<Reply(const httplib::Request&)>;

  struct Recorded {
    std::string method;
    std::string target;  // as sent: path and query, still encoded
    std::string path;    // decoded path without query
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;

    [[nodiscard]] std::string header(const std::string& name) const {
      const auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    [[nodiscard]] bool has_header(const std::string& name) const {
      return headers.find(name) != headers.end();
    }
  };

  HttpDouble() : server_(std::make_unique<httplib::Server>()) { start(); }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  HttpDouble(const std::filesystem::path& cert_file, const std::filesystem::path& key_file)
      : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
        tls_(true) {
    if (!server_->is_valid())
      throw std::runtime_error("the TLS double could not load its certificate");
    start();
  }
#endif

  ~HttpDouble() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  HttpDouble(const HttpDouble&) = delete;
  HttpDouble& operator=(const HttpDouble&) = delete;

  // Answers `method` requests for exactly `path` (query ignored). Later calls replace earlier ones.
  void on(const std::string& method, const std::string& path, Reply reply) {
    on(method, path, [reply = std::move(reply)](const httplib::Request&) { return reply; });
  }
  void on(const std::string& method, const std::string& path, Handler handler) {
    const std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
  }
  // What an unrouted request gets (default: 404 with a small JSON body).
  void otherwise(Handler handler) {
    const std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
  }

  [[nodiscard]] int port() const {
    return port_;
  }
  // "http://127.0.0.1:<port>" (or https).
  [[nodiscard]] std::string url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  [[nodiscard]] std::vector<Recorded> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] std::size_t request_count() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
  }
  void clear_requests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void start() {
    server_->set_keep_alive_max_count(100000);
    // httplib writes a reply's head and body separately; without this each reply would wait for
    // the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Recorded here, once the body has been read and before the reply goes out.
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(
            {req.method, req.target, req.path, req.headers, req.body, req.remote_port});
        const auto it = routes_.find({req.method, req.path});
        handler = it != routes_.end() ? it->second : fallback_;
      }
      Reply reply = handler ? handler(req) : Reply{404, R"({"error":"not found"})"};
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, reply.content_type.c_str());
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the HTTP double could not bind a port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing before the accept loop runs; wait for it so a quick
    // destruction cannot leave the loop blocked forever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<Recorded> requests_;
};

// A listening TCP socket on 127.0.0.1 at a port of the system's choice, stored in `port`.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A TCP server on 127.0.0.1 that reads one request per connection (the head and, when it names
// a Content-Length, the body), records its raw bytes, sends what the script answers and closes
// the connection. An empty answer closes it without a word.
class RawTcpDouble {
 public:
  using Script = std::function<std::string(const std::string& request)>;

  explicit RawTcpDouble(Script script) : script_(std::move(script)) {
    listener_ = listen_on_loopback(port_);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { run(); });
  }

  // Always answers the same bytes.
  static std::unique_ptr<RawTcpDouble> replying(std::string bytes) {
    return std::make_unique<RawTcpDouble>(
        [bytes = std::move(bytes)](const std::string&) { return bytes; });
  }

  ~RawTcpDouble() {
    const char x = 'x';
    // The byte wakes the serving thread; without it the join below would wait for ever.
    while (::write(stop_pipe_[1], &x, 1) != 1) {
      if (errno != EINTR) std::abort();
    }
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  RawTcpDouble(const RawTcpDouble&) = delete;
  RawTcpDouble& operator=(const RawTcpDouble&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  }

  // Reads with a bound, so a client that never sends cannot stall the double's shutdown.
  bool read_some(int conn, std::string& into, int timeout_ms = 10000) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0 || fds[1].revents != 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void serve(int conn) {
    std::string request;
    std::size_t head_end = std::string::npos;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(conn, request)) return;
    }
    std::size_t body_length = 0;
    std::string lower = request.substr(0, head_end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      body_length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }
    while (request.size() < head_end + 4 + body_length) {
      if (!read_some(conn, request)) break;
    }
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = script_(request);
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(conn, SHUT_WR);
    // Whatever the client still sends is read, so closing cannot reset the connection before
    // the client has read the reply; a client keeping the connection open is not waited for.
    std::string rest;
    while (read_some(conn, rest, 50) && rest.size() < (1u << 20)) {
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A TCP server on 127.0.0.1 that accepts every connection, reads whatever comes and never
// answers; with a `trickle` interval it sends one byte of a reply head ("H") that often instead,
// so the peer always sees some life but never a whole reply. With `first`, a connection's first
// bytes received are answered with it (the start of a reply) before the silence or the trickle.
// Connections stay open until the double goes away.
class StallingTcpDouble {
 public:
  explicit StallingTcpDouble(std::chrono::milliseconds trickle = std::chrono::milliseconds(0),
                             std::string first = "")
      : trickle_(trickle), first_(std::move(first)) {
    listener_ = listen_on_loopback(port_);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { run(); });
  }
  ~StallingTcpDouble() {
    const char x = 'x';
    // The byte wakes the serving thread; without it the join below would wait for ever.
    while (::write(stop_pipe_[1], &x, 1) != 1) {
      if (errno != EINTR) std::abort();
    }
    if (thread_.joinable()) thread_.join();
    for (const int c : connections_) ::close(c);
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  StallingTcpDouble(const StallingTcpDouble&) = delete;
  StallingTcpDouble& operator=(const StallingTcpDouble&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  void run() {
    auto next_trickle = std::chrono::steady_clock::now() + trickle_;
    for (;;) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      for (const int c : connections_) fds.push_back({c, POLLIN, 0});
      int wait_ms = -1;
      if (trickle_.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_trickle - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
      if (::poll(fds.data(), fds.size(), wait_ms) < 0) continue;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
          connections_.push_back(conn);
          ++accepted_;
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          // The peer gave up: forget the connection.
          ::close(fds[i].fd);
          std::erase(connections_, fds[i].fd);
          std::erase(greeted_, fds[i].fd);
        } else if (n > 0 && !first_.empty() &&
                   std::find(greeted_.begin(), greeted_.end(), fds[i].fd) == greeted_.end()) {
          greeted_.push_back(fds[i].fd);
          static_cast<void>(::send(fds[i].fd, first_.data(), first_.size(), MSG_NOSIGNAL));
        }
      }
      if (trickle_.count() > 0 && std::chrono::steady_clock::now() >= next_trickle) {
        for (const int c : connections_) static_cast<void>(::send(c, "H", 1, MSG_NOSIGNAL));
        next_trickle += trickle_;
      }
    }
  }

  std::chrono::milliseconds trickle_;
  std::string first_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::vector<int> connections_;  // the server thread's own
  std::vector<int> greeted_;      // those that got `first`
  std::atomic<int> accepted_{0};
};

// A complete HTTP/1.1 reply with a Content-Length.
inline std::string http_reply(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

#ifdef OT_TEST_DATA_DIR
// A reply fixture from tests/data/web (real reply shapes of the services, ignored members
// included).
inline std::string web_fixture(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(OT_TEST_DATA_DIR) / "web" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

struct TestCertificates {
  std::filesystem::path ca;           // PEM of the throw-away CA (hand it to the client)
  std::filesystem::path server_cert;  // signed by that CA for 127.0.0.1 and localhost
  std::filesystem::path server_key;
  std::filesystem::path untrusted_cert;  // self-signed for 127.0.0.1, trusted by nobody
  std::filesystem::path untrusted_key;
  std::filesystem::path elsewhere_cert;  // signed by that CA for another host only
  std::filesystem::path elsewhere_key;
};

// Runs the openssl tool in `dir` (a test's own sandbox folder). Throws when a step fails.
inline TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  const auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  write("ca.cnf",
        "[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\nCN=Olvane Tamberk "
        "Test CA\n"
        "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier=hash\n");
  write("leaf.cnf",
        "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n"
        "[ext]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
  write("elsewhere.cnf",
        "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=elsewhere.invalid\n"
        "[ext]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:elsewhere.invalid\n");
  const std::string d = "'" + dir.string() + "'";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string steps[] = {
      "openssl req -x509" + key + " -days 2 -config " + d + "/ca.cnf -keyout " + d +
          "/ca.key -out " + d + "/ca.pem",
      "openssl req" + key + " -config " + d + "/leaf.cnf -keyout " + d + "/server.key -out " + d +
          "/server.csr",
      "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial" + " -days 2 -extfile " + d + "/leaf.cnf -extensions ext -out " +
          d + "/server.pem",
      "openssl req -x509" + key + " -days 2 -config " + d + "/leaf.cnf -extensions ext -keyout " +
          d + "/untrusted.key -out " + d + "/untrusted.pem",
      "openssl req" + key + " -config " + d + "/elsewhere.cnf -keyout " + d +
          "/elsewhere.key -out " + d + "/elsewhere.csr",
      "openssl x509 -req -in " + d + "/elsewhere.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/elsewhere.cnf -extensions ext -out " +
          d + "/elsewhere.pem",
  };
  for (const auto& step : steps) {
    if (std::system((step + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + step);
  }
  return {dir / "ca.pem",        dir / "server.pem",    dir / "server.key",   dir / "untrusted.pem",
          dir / "untrusted.key", dir / "elsewhere.pem", dir / "elsewhere.key"};
}

}  // namespace ot::test
