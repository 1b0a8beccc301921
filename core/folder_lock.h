// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock that the settings, presets and history files share across processes: an advisory
// lock (flock) on one lock file in the configuration folder, held around every load, change and
// save of any of them. Two windows on one folder would otherwise each load, change and save
// the same file and one of the two changes would be lost without a word. Readers take no lock:
// each file is replaced by a rename, so a reader always sees a whole file.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/unique_fd.h"

namespace ot::core {

inline constexpr std::string_view kFolderLockName = "config.lock";
inline constexpr std::chrono::milliseconds kFolderLockBound{10'000};

// Holds the lock until destroyed.
class FolderLock {
 public:
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  friend tl::expected<FolderLock, std::string> lock_folder(const std::filesystem::path&,
                                                           std::chrono::milliseconds);
  explicit FolderLock(int fd) : fd_(fd) {}
  base::UniqueFd fd_;  // closing the only descriptor of the open file releases the lock
};

// Takes the lock of `folder` (creating its lock file when missing), waiting at most `bound`.
// The lock is per open file, so two threads of one process exclude each other too. Where the
// lock file can be neither created nor opened, the answer holds no lock: the save that follows
// needs to create a file in the folder as well and reports that failure itself.
// Errors: "couldn't lock <file>: <system error text>", or when another process held it for the
// whole bound: "couldn't lock <file>: another process has held it for 10 s".
[[nodiscard]] tl::expected<FolderLock, std::string> lock_folder(
    const std::filesystem::path& folder, std::chrono::milliseconds bound = kFolderLockBound);

}  // namespace ot::core
