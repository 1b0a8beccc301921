#pragma once
// Runs a piece of a test in a child process that sees a small tmpfs mounted on one folder, for
// cases that need a full disk. The mount lives in the child's own mount namespace: nothing
// outside the child sees it, and it goes away with the child. As in run_in_child, the body
// answers a text that the parent then checks; the files on the small file system are gone by
// then, so the body reports what it found there.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/unprivileged.h"

namespace ot::test {

namespace small_fs_detail {

inline constexpr std::string_view kCannotMount =
    "\x01"
    "cannot mount: ";

inline bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of the child's own: directly as root, else inside a user namespace where
// the caller is root.
inline bool enter_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace small_fs_detail

// nullopt when this system does not let a process mount a tmpfs of its own (the caller skips).
inline std::optional<std::string> run_on_small_file_system(
    const std::filesystem::path& dir, std::size_t bytes, const std::function<std::string()>& body) {
  using small_fs_detail::kCannotMount;
  const std::string answer = run_in_child([&]() -> std::string {
    if (!small_fs_detail::enter_mount_namespace() ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string(kCannotMount) + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("ot-small", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string(kCannotMount) + std::strerror(errno);
    }
    return body();
  });
  if (answer.starts_with(kCannotMount)) return std::nullopt;
  return answer;
}

}  // namespace ot::test
