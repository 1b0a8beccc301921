// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a piece of a test in a child process that has given up root, for cases that need a
// permission to be refused (root ignores file permission bits). The body answers a text that
// the parent then checks; an empty text usually means "as expected".

#include <fcntl.h>
#include <grp.h>  // setgroups
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace ot::test {

inline constexpr uid_t kNobody = 65534;

// Hands `root` and everything below it to the unprivileged account, so the child can work
// there; does nothing when the tests already run unprivileged.
inline void hand_over(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  // A file left to root would make the child's refusals prove nothing.
  const auto give = [](const std::filesystem::path& p) {
    if (::lchown(p.c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("couldn't hand " + p.string() + " to the unprivileged account");
  };
  std::error_code ec;
  give(root);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    give(it->path());
  }
}

// Namespaces of the calling process's own (`flags`: CLONE_NEW* bits): directly as root, else
// inside a user namespace where the caller is root. For a child made by run_in_child.
inline bool enter_own_namespaces(int flags) {
  if (::unshare(flags) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | flags) != 0) return false;
  const auto write_text = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  return write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Forks, runs `body` in the child and sends back its answer. The child never returns into the
// test framework: an escaping exception becomes the answer, and it ends with _exit.
inline std::string run_in_child(const std::function<std::string()>& body, bool drop_root = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    if (drop_root && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      answer = "couldn't give up root";
    } else {
      try {
        answer = body();
      } catch (const std::exception& e) {
        answer = std::string("exception: ") + e.what();
      } catch (...) {
        answer = "exception";
      }
    }
    const char* p = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child process died";
  return answer;
}

// The same in a child that has given up root (when it had it); one that can't answers so.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  return run_in_child(body, true);
}

}  // namespace ot::test
