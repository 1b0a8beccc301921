#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/sys_error.h"

namespace ot::core {
namespace {

// Where the bytes really go: the file a symbolic link leads to (a dotfile manager's link keeps
// working), else the path itself.
std::filesystem::path write_destination(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::filesystem::path resolved(real);
      std::free(real);
      return resolved;
    }
  }
  return path;
}

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::minstd_rand rng(std::random_device{}());
  return fmt::format(".tmp-{}-{}-{:08x}", ::getpid(), counter.fetch_add(1), rng());
}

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

// 0 or the errno of the step that failed; the temporary file never outlives a failure.
int replace_file(const std::filesystem::path& dest, std::string_view content, mode_t mode) {
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  const std::string base = "." + dest.filename().native();
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / (base + temp_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int err = write_all(fd, content);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), dest.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The rename itself is only durable once the folder is flushed; a failure here changes nothing
  // about the content already in place.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content, mode_t mode) {
  if (const int err = replace_file(write_destination(path), content, mode); err != 0) {
    return tl::make_unexpected("couldn't write " + path_text(path) + ": " + sys_error_text(err));
  }
  return {};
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
  return tl::make_unexpected("couldn't keep " + path_text(path) + " aside: " + sys_error_text(err));
}

}  // namespace ot::core
