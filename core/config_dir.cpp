// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/sys_error.h"
#include "base/try.h"
#include "core/file_system.h"
#include "core/paths.h"

namespace ot::core {
namespace {

// Looks up the home folder of the real user ID in the account database. An empty path means that
// no usable entry was found.
std::filesystem::path account_home() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to suggest, hence the fallback size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small for the entry. Doubling stops at 1 MiB, so from 16384
  // bytes it grows at most six times.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  // pw_dir points into `buffer`, so the text has to be copied into the returned path before the
  // buffer goes away.
  return found->pw_dir;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> resolve_config_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else if (auto account = account_home(); !account.empty()) {
    base = account / ".config";
  } else {
    return tl::make_unexpected(
        std::string("couldn't resolve the app config directory: no home directory could be found"));
  }
  return base / std::string(kAppIdentifier);
}

tl::expected<void, std::string> create_dir_all(const std::filesystem::path& dir, mode_t mode) {
  // Normalizing first resolves ".." in the text, so for "a/../b" only "b" is created.
  if (const int err = fs_ops::make_dirs(dir.lexically_normal(), mode); err != 0) {
    return tl::make_unexpected("couldn't create " + path_text(dir) + ": " +
                               base::sys_error_text(err));
  }
  return {};
}

tl::expected<std::filesystem::path, std::string> ensure_config_dir() {
  auto dir = resolve_config_dir();
  if (!dir) return dir;
  OT_TRY_VOID(create_dir_all(*dir, 0700));
  return dir;
}

}  // namespace ot::core
