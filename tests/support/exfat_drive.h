// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small exFAT file system in an image file, mounted through Debian's exfat-fuse on a folder
// for the life of the object: the drive most USB sticks and SD cards come formatted with. It
// ignores case, gives each spelling of a name its own inode number, and has no symbolic links.
// The driver wants a block device when run as root, so the image is attached to a loop device
// first. Where it can't be had (no /dev/fuse, no loop devices, no driver or formatter), the
// object says why, and the test skips with that text.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/quiet_command.h"

namespace ot::test {

class ExfatDrive {
 public:
  // `image` is created; `mount_point` must be an empty folder.
  ExfatDrive(const std::filesystem::path& image, std::filesystem::path mount_point)
      : mount_point_(std::move(mount_point)) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "/dev/fuse is missing here, so no exFAT drive can be mounted through FUSE";
      return;
    }
    {
      std::ofstream(image, std::ios::binary).close();
      std::filesystem::resize_file(image, 16u << 20);
    }
    if (!run_quietly({"mkfs.exfat", image.string()})) {
      why_not_ = "mkfs.exfat (exfatprogs) couldn't format an exFAT image";
      return;
    }
    if (!attach(image)) {
      why_not_ = "no loop device could take the exFAT image";
      return;
    }
    if (!run_quietly({"mount.exfat-fuse", device_, mount_point_.string()})) {
      why_not_ = "mount.exfat-fuse (exfat-fuse) couldn't mount the exFAT image";
      return;
    }
    mounted_ = true;
    struct statfs st {};
    constexpr long kFuseMagic = 0x65735546;
    if (::statfs(mount_point_.c_str(), &st) != 0 || st.f_type != kFuseMagic) {
      why_not_ = "the exFAT image didn't appear as a FUSE mount";
    }
  }
  ~ExfatDrive() {
    if (mounted_ && !run_quietly({"fusermount", "-u", mount_point_.string()}))
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    // Set to detach itself once nobody holds it; this clears it at once where nothing does.
    if (loop_.get() >= 0) ::ioctl(loop_.get(), LOOP_CLR_FD, 0);
  }
  ExfatDrive(const ExfatDrive&) = delete;
  ExfatDrive& operator=(const ExfatDrive&) = delete;

  // Empty once mounted.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  bool attach(const std::filesystem::path& image) {
    const base::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
      if (n < 0) return false;
      device_ = "/dev/loop" + std::to_string(n);
      base::UniqueFd loop(::open(device_.c_str(), O_RDWR | O_CLOEXEC));
      const base::UniqueFd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
      if (loop.get() < 0 || file.get() < 0) return false;
      if (::ioctl(loop.get(), LOOP_SET_FD, file.get()) != 0) continue;  // taken meanwhile
      loop_info64 info{};
      info.lo_flags = LO_FLAGS_AUTOCLEAR;
      (void)::ioctl(loop.get(), LOOP_SET_STATUS64, &info);
      loop_ = std::move(loop);
      return true;
    }
    return false;
  }

  std::filesystem::path mount_point_;
  std::string device_;
  base::UniqueFd loop_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace ot::test
