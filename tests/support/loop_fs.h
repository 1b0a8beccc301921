// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a piece of a test in a child process that sees a file system of a given kind (XFS with
// reflinks, btrfs) mounted on one folder from an image file through a loop device. The mount
// lives in the child's own mount namespace and goes away with the child, and with it the loop
// device (mount sets it to clear itself). As in run_in_child, the body answers a text that the
// parent then checks. Where it can't be had (no loop devices, not root, no formatter), the
// answer is the reason, for the test to skip with.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/quiet_command.h"
#include "support/unprivileged.h"

namespace ot::test {

struct LoopFsUnavailable {
  std::string why;
};

// `image` is created (sparse, `bytes` long) and formatted with `mkfs` (the formatter and its
// options, the image's path added last); `mount_point` must exist.
inline std::variant<std::string, LoopFsUnavailable> run_on_loop_file_system(
    const std::filesystem::path& image, const std::filesystem::path& mount_point,
    std::vector<std::string> mkfs, std::uintmax_t bytes, const std::function<std::string()>& body) {
  static constexpr std::string_view kUnavailable = "\x01";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    return LoopFsUnavailable{"no loop devices here (/dev/loop-control can't be opened)"};
  }
  {
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, bytes);
  }
  const std::string formatter = mkfs.front();
  mkfs.push_back(image.string());
  if (!run_quietly(mkfs)) return LoopFsUnavailable{formatter + " couldn't format an image"};
  std::string answer = run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string(kUnavailable) + "no mount namespace of its own: " + std::strerror(errno);
    }
    if (!run_quietly({"mount", "-o", "loop", image.string(), mount_point.string()})) {
      return std::string(kUnavailable) + "mount -o loop failed for the " + formatter + " image";
    }
    return body();
  });
  std::filesystem::remove(image);
  if (answer.starts_with(kUnavailable)) return LoopFsUnavailable{answer.substr(1)};
  return answer;
}

}  // namespace ot::test
