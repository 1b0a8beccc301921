// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/sys_error.h"

namespace ot::core {
namespace {

int open_lock_file(const std::filesystem::path& file) {
  // O_NOFOLLOW: a link planted under the lock's name must not make us create a file elsewhere.
  // O_NONBLOCK: nor may a FIFO there hang the save.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  // A folder we may read but not write still locks through a lock file that is already there.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kFlags);
  return fd;
}

}  // namespace

tl::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder,
                                                  std::chrono::milliseconds bound) {
  const auto file = folder / std::string(kFolderLockName);
  const int fd = open_lock_file(file);
  // A folder that admits no lock file admits no temporary file either, so the save itself fails
  // there and says why in its own words.
  if (fd < 0) return FolderLock(-1);
  FolderLock lock(fd);
  // Polled rather than blocking, so the wait has a bound without signals.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return tl::make_unexpected(
          fmt::format("couldn't lock {}: {}", file.string(), base::last_sys_error()));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return tl::make_unexpected(
          fmt::format("couldn't lock {}: another process has held it for {} s", file.string(),
                      bound.count() / 1000.0));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace ot::core
