// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/file_system.h"

#include <fcntl.h>   // AT_FDCWD
#include <limits.h>  // PATH_MAX
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "core/walk.h"

namespace ot::core::fs_ops {

int make_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return 0;
  // Most calls find the folder there already (every file of a batch after the first into it):
  // one look, where a refused mkdir took two calls and the folder's lock.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
  if (err != ENOENT) return err;
  // Tries the whole path first; only a missing ancestor sends us up the tree.
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (const int up = make_dirs(parent, mode); up != 0) return up;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // The kernel names what a descriptor opened on the path reached: three calls, where realpath
  // reads every component as a link (for a batch's 10,000 files in 5,220 folders, 21,660
  // readlink and 5,220 getcwd calls). realpath stays for a system without /proc.
  if (const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link, buffer, sizeof buffer);
    ::close(fd);
    const std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    // A name removed meanwhile reads " (deleted)"; a path out of this process's root doesn't
    // start at "/": realpath answers those.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && text.front() == '/' &&
        !text.ends_with(" (deleted)"))
      return std::filesystem::path(std::string(text));
  } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP) {
    return std::nullopt;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::filesystem::path resolved(real);
  std::free(real);
  return resolved;
}

bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto ca = canonical_path(a);
  if (!ca) return false;
  const auto cb = canonical_path(b);
  return cb && *ca == *cb;
}

bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (same_canonical(a, b)) return true;
  const std::string an = a.filename().native();
  const std::string bn = b.filename().native();
  if (an.empty() || bn.empty() || an == bn || a.parent_path() != b.parent_path() ||
      text::to_lower(an) != text::to_lower(bn)) {
    return false;
  }
  struct stat as {
  }, bs{};
  if (::stat(a.c_str(), &as) != 0 || ::stat(b.c_str(), &bs) != 0 || as.st_dev != bs.st_dev) {
    return false;
  }
  const std::filesystem::path folder = a.has_parent_path() ? a.parent_path() : ".";
  bool exact_a = false, exact_b = false;
  const WalkedRoot listed = Walker(kFolderNames).walk(folder.native(), [&](const WalkEntry& e) {
    exact_a = exact_a || e.name == an;
    exact_b = exact_b || e.name == bn;
    return true;
  });
  if (listed != WalkedRoot::folder) return false;
  return !exact_b && (exact_a || as.st_ino == bs.st_ino);
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dangling_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::filesystem::path> end_of_dangling_chain(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(text);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

namespace {

// At most `limit` bytes of `name`, not ending inside a UTF-8 sequence.
std::string_view cut_at_character(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Tries `make` on fresh hidden names beside `final_path` until one is free: 0 with the name in
// `out`, or the errno of the failure.
template <typename Make>
int make_beside(const std::filesystem::path& final_path, std::filesystem::path& out, Make make) {
  static std::atomic<unsigned> counter{0};
  thread_local std::minstd_rand rng(std::random_device{}());
  const std::filesystem::path dir = final_path.has_parent_path() ? final_path.parent_path() : ".";
  // 200 bytes leave room for the dot and the suffix within the 255 a name may have.
  std::string base(1, '.');
  base += cut_at_character(final_path.filename().native(), 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp =
        dir / fmt::format("{}.tmp-{}-{}-{:08x}", base, ::getpid(), counter.fetch_add(1), rng());
    if (make(temp)) {
      out = std::move(temp);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

int create_temp_beside(const std::filesystem::path& final_path, mode_t mode, TempFile& out) {
  int fd = -1;
  const int err = make_beside(final_path, out.path, [&](const std::filesystem::path& temp) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    return fd >= 0;
  });
  if (err == 0) out.fd = fd;
  return err;
}

int symlink_temp_beside(const std::filesystem::path& final_path, const std::string& text,
                        std::filesystem::path& out) {
  return make_beside(final_path, out, [&](const std::filesystem::path& temp) {
    return ::symlink(text.c_str(), temp.c_str()) == 0;
  });
}

std::uint64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace ot::core::fs_ops
