#include "core/config_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/paths.h"
#include "core/sys_error.h"

namespace ot::core {
namespace {

std::filesystem::path account_home() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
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
    return tl::make_unexpected(std::string(
        "couldn't resolve the app config directory: no home directory could be found"));
  }
  return base / std::string(kAppIdentifier);
}

namespace {

// 0 or the errno of the failing step. Tries the whole path first, so the error is the one the
// deepest missing folder gives ("Not a directory" below a file, say).
int make_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  struct stat st{};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (err != ENOENT || !dir.has_relative_path() || dir.parent_path() == dir) return err;
  if (const int parent = make_dirs(dir.parent_path()); parent != 0) return parent;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

}  // namespace

tl::expected<void, std::string> create_dir_all(const std::filesystem::path& dir) {
  if (const int err = make_dirs(dir.lexically_normal()); err != 0) {
    return tl::make_unexpected("couldn't create " + path_text(dir) + ": " + sys_error_text(err));
  }
  return {};
}

tl::expected<std::filesystem::path, std::string> ensure_config_dir() {
  auto dir = resolve_config_dir();
  if (!dir) return dir;
  if (auto made = create_dir_all(*dir); !made) return tl::make_unexpected(made.error());
  return dir;
}

}  // namespace ot::core
