// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/endpoints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "base/unique_fd.h"
#include "core/paths.h"
#include "core/web/root_certificates.h"

namespace ot::core::web {
namespace {

// The whole file, or nullopt when it cannot be read (a folder, no permission, a read error).
std::optional<std::string> read_whole(const std::filesystem::path& file) {
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// What tells one version of a store file from the next: a package update replaces the file.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

struct CachedRoots {
  std::optional<FileVersion> store;  // nullopt: the store was missing, so the built-in set
  std::shared_ptr<const std::string> roots;
};

struct RootsState {
  std::mutex mutex;
  std::string extra_pem;  // the test CA, empty unless a test set one
  std::map<std::filesystem::path, CachedRoots> by_store;  // emptied when the test CA changes
};

RootsState& roots_state() {
  static RootsState state;
  return state;
}

}  // namespace

tl::expected<void, std::string> set_extra_ca_file_for_testing(
    const std::filesystem::path& pem_file) {
  auto pem = read_whole(pem_file);
  if (!pem) return tl::make_unexpected("couldn't read " + path_text(pem_file));
  if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return tl::make_unexpected(path_text(pem_file) + " holds no PEM certificate");
  }
  RootsState& state = roots_state();
  const std::lock_guard lock(state.mutex);
  state.extra_pem = "\n" + *pem;
  state.by_store.clear();
  return {};
}

namespace detail {

std::shared_ptr<const std::string> trusted_roots(const std::filesystem::path& store) {
  std::optional<FileVersion> version;
  struct stat st {};
  if (::stat(store.c_str(), &st) == 0) {
    version = FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
  } else if (errno != ENOENT && errno != ENOTDIR) {
    version = FileVersion{};  // there, but not to be looked at: read below, and fail
  }
  RootsState& state = roots_state();
  const std::lock_guard lock(state.mutex);
  CachedRoots& cached = state.by_store[store];
  if (cached.roots && cached.store == version) return cached.roots;
  std::string roots;
  if (version) {
    // A store the system has but we cannot read trusts nothing: falling back to the built-in
    // set would trust roots the administrator may have removed.
    roots = read_whole(store).value_or(std::string());
  } else {
    roots = std::string(root_certificates());
  }
  roots += state.extra_pem;
  cached = CachedRoots{version, std::make_shared<const std::string>(std::move(roots))};
  return cached.roots;
}

}  // namespace detail
}  // namespace ot::core::web
