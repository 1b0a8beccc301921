// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small FAT file system in an image file, mounted through a FUSE driver on a folder for the
// life of the object: a case-insensitive drive like a USB stick, which gives each spelling of a
// name its own inode number. Where it can't be had (no /dev/fuse, no driver or formatter), the
// object says why, and the test skips with that text. The driver is Debian's fusefat, the
// formatter mkfs.fat of dosfstools.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace ot::test {

class FatDrive {
 public:
  // `image` is created; `mount_point` must be an empty folder.
  FatDrive(const std::filesystem::path& image, std::filesystem::path mount_point)
      : mount_point_(std::move(mount_point)) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "/dev/fuse is missing here, so no FAT drive can be mounted through FUSE";
      return;
    }
    {
      std::ofstream(image, std::ios::binary).close();
      std::filesystem::resize_file(image, 8u << 20);
    }
    if (!run({"mkfs.fat", image.string()})) {
      why_not_ = "mkfs.fat (dosfstools) couldn't format a FAT image";
      return;
    }
    if (!run({"fusefat", "-o", "rw+", image.string(), mount_point_.string()})) {
      why_not_ = "fusefat couldn't mount the FAT image";
      return;
    }
    struct statfs st {};
    constexpr long kFuseMagic = 0x65735546;
    if (::statfs(mount_point_.c_str(), &st) != 0 || st.f_type != kFuseMagic) {
      why_not_ = "the FAT image didn't appear as a FUSE mount";
      return;
    }
    mounted_ = true;
  }
  ~FatDrive() {
    if (mounted_ && !run({"fusermount", "-u", mount_point_.string()}))
      ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;

  // Empty once mounted.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  // Runs a program from the PATH or the system folders a formatter lives in, quietly; true when
  // it exits with 0.
  static bool run(std::vector<std::string> args) {
    std::string dirs = "/usr/sbin:/sbin";
    if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
    std::string program;
    for (std::size_t start = 0; start <= dirs.size() && program.empty();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string candidate = dirs.substr(start, end - start) + "/" + args[0];
      if (end > start && ::access(candidate.c_str(), X_OK) == 0) program = candidate;
      start = end + 1;
    }
    if (program.empty()) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::filesystem::path mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace ot::test
