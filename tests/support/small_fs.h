// SPDX-License-Identifier: GPL-3.0-or-later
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

}  // namespace small_fs_detail

// nullopt when this system does not let a process mount a tmpfs of its own (the caller skips).
inline std::optional<std::string> run_on_small_file_system(
    const std::filesystem::path& dir, std::size_t bytes, const std::function<std::string()>& body) {
  using small_fs_detail::kCannotMount;
  const std::string answer = run_in_child([&]() -> std::string {
    if (!enter_own_namespaces(CLONE_NEWNS) ||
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
