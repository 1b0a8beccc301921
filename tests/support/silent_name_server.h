// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a piece of a test in a child process whose name lookups go to a name server that takes
// every query and never answers (an unreachable DNS server, as on a network that has gone away).
// The child gets a network and a mount namespace of its own: its loopback interface carries the
// silent server on port 53, and its /etc/resolv.conf names only that server, with a long timeout.
// Nothing outside the child sees either. As in run_in_child, the body answers a text that the
// parent then checks.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace ot::test {

namespace silent_name_server_detail {

inline constexpr std::string_view kCannotSetUp =
    "\x01"
    "cannot set up: ";

// The new namespace's loopback interface starts down.
inline bool loopback_up(int sock) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags |= IFF_UP;
  return ::ioctl(sock, SIOCSIFFLAGS, &ifr) == 0;
}

}  // namespace silent_name_server_detail

// nullopt when this system does not let a process set that up (the caller skips).
inline std::optional<std::string> run_with_silent_name_server(
    const std::function<std::string()>& body) {
  namespace d = silent_name_server_detail;
  Sandbox sandbox;
  // Each lookup waits 10 s for its answer: longer than any bound the body measures.
  const auto conf =
      sandbox.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n");
  const std::string answer = run_in_child([&]() -> std::string {
    const auto failed = [](const char* step) {
      return std::string(d::kCannotSetUp) + step + ": " + std::strerror(errno);
    };
    if (!enter_own_namespaces(CLONE_NEWNS | CLONE_NEWNET)) return failed("namespaces");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount");
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (server < 0 || !d::loopback_up(server)) return failed("loopback");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind");
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      return failed("resolv.conf");
    std::string result = body();
    ::close(server);
    return result;
  });
  if (answer.starts_with(d::kCannotSetUp)) return std::nullopt;
  return answer;
}

}  // namespace ot::test
