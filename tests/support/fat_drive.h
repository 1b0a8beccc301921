// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small FAT file system in an image file, mounted through a FUSE driver on a folder for the
// life of the object: a case-insensitive drive like a USB stick, which gives each spelling of a
// name its own inode number. Where it can't be had (no /dev/fuse, no driver or formatter), the
// object says why, and the test skips with that text. The driver is Debian's fusefat, the
// formatter mkfs.fat of dosfstools.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/quiet_command.h"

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
  static bool run(std::vector<std::string> args) { return run_quietly(std::move(args)); }

  std::filesystem::path mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace ot::test
