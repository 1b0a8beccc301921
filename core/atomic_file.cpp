// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2, RENAME_NOREPLACE

#include <fmt/format.h>

#include "base/sys_error.h"
#include "base/unique_fd.h"
#include "core/file_system.h"
#include "core/paths.h"

namespace ot::core {
namespace {

// Where the bytes really go: the file a symbolic link leads to (a dotfile manager's link keeps
// working; a dangling one gets its file where it leads), else the path itself.
std::filesystem::path write_destination(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto resolved = fs_ops::canonical_path(path)) return *resolved;
    if (auto end = fs_ops::end_of_dangling_chain(path)) return *end;
  }
  return path;
}

// 0 or the errno of the step that failed; the temporary file never outlives a failure. With
// `keep_mode`, a file already at `dest` passes its permission bits, owner and group on.
int replace_file(const std::filesystem::path& dest, const std::function<int(int)>& write,
                 mode_t mode, bool keep_mode) {
  struct stat old {};
  const bool keep = keep_mode && ::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fs_ops::TempFile temp;
  // Until the old file's bits are copied over, only the owner may read what is written.
  if (const int err = fs_ops::create_temp_beside(dest, keep ? 0600 : mode, temp); err != 0) {
    return err;
  }
  int err = write(temp.fd);
  if (err == 0 && keep) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(temp.fd, old.st_uid, old.st_gid) != 0) {
      // Left as it is on purpose: only root may give a file away, so anyone else (or a file
      // system without owners) keeps the new file as their own, which is no reason to refuse
      // the save.
    }
    if (::fchmod(temp.fd, old.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0 && ::fsync(temp.fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  if (::close(temp.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.path.c_str(), dest.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.path.c_str());
    return err;
  }
  // The rename itself is only durable once the folder is flushed; a failure here changes nothing
  // about the content already in place.
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  const base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
  return 0;
}

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), std::min<std::size_t>(content.size(), 1 << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content, mode_t mode) {
  return write_file_atomically_with(
      path, [content](int fd) { return write_all(fd, content); }, mode);
}

tl::expected<void, std::string> write_file_atomically_with(const std::filesystem::path& path,
                                                           const std::function<int(int fd)>& write,
                                                           mode_t mode) {
  if (const int err = replace_file(write_destination(path), write, mode, false); err != 0) {
    return tl::make_unexpected("couldn't write " + path_text(path) + ": " +
                               base::sys_error_text(err));
  }
  return {};
}

int replace_chosen_file(const std::filesystem::path& path, std::string_view content) {
  return replace_file(
      write_destination(path), [content](int fd) { return write_all(fd, content); }, 0666, true);
}

tl::expected<std::filesystem::path, std::string> keep_unreadable_aside(
    const std::filesystem::path& path) {
  const std::string stem = path.native() + ".unreadable-" + std::to_string(unix_ms_now());
  int err = EEXIST;
  for (int n = 0; n < 1000 && err == EEXIST; ++n) {
    const std::filesystem::path aside(n == 0 ? stem : fmt::format("{}-{}", stem, n));
    // Never replace an earlier kept copy, even one made in the same millisecond.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    err = errno;
    if (err == EINVAL) {  // a file system without the flag: check, then rename
      struct stat st {};
      if (::lstat(aside.c_str(), &st) == 0) {
        err = EEXIST;
        continue;
      }
      if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
      err = errno;
    }
  }
  return tl::make_unexpected("couldn't keep " + path_text(path) +
                             " aside: " + base::sys_error_text(err));
}

}  // namespace ot::core
