// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/window_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace ot::program {

std::vector<std::filesystem::path> window_module_candidates(
    const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  std::vector<std::filesystem::path> candidates{folder / kWindowModuleName};
  auto installed = (folder / kWindowModuleInstallDir / kWindowModuleName).lexically_normal();
  if (installed != candidates.front()) candidates.push_back(std::move(installed));
  return candidates;
}

std::string untrusted_module_reason(const std::filesystem::path& file) {
  struct stat st {};
  // A missing file is the loader's to report, in its own words.
  if (::stat(file.c_str(), &st) != 0) return {};
  const uid_t self = ::geteuid();
  for (std::filesystem::path at = file;; at = at.parent_path()) {
    if (at != file && ::stat(at.c_str(), &st) != 0) break;
    if (st.st_uid != 0 && st.st_uid != self) return at.string() + " belongs to another user";
    // Anyone may put files into a world-writable folder, unless it is sticky (as /tmp is): then
    // nobody can replace another's entries.
    const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky_folder)
      return at.string() + " can be changed by any user";
    if (at == at.root_path() || !at.has_relative_path()) break;
  }
  return {};
}

tl::expected<window::Entry*, std::string> load_window_module(
    const std::vector<std::filesystem::path>& candidates) {
  std::string reasons;
  std::size_t missing = 0;
  for (const auto& path : candidates) {
    const std::string file = path.string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) ++missing;
    // Absolute paths only reach here, so the loader opens exactly this file. Never unloaded:
    // GTK and its libraries do not support it.
    std::string reason = untrusted_module_reason(path);
    void* module = reason.empty() ? ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!reason.empty()) {
      reason = "refused, since " + reason;
    } else if (module == nullptr) {
      const char* text = ::dlerror();
      reason = text != nullptr ? text : "unknown error";
      // The loader starts its text with the file name when the file itself is the problem.
      if (std::string_view(reason).starts_with(file + ": ")) reason.erase(0, file.size() + 2);
    } else if (void* entry = ::dlsym(module, window::kEntryName)) {
      return reinterpret_cast<window::Entry*>(entry);
    } else {
      reason = std::string("no entry point ") + window::kEntryName;
    }
    reasons += "unable to load the window module " + file + ": ";
    reasons += reason;
    reasons += '\n';
  }
  // Nowhere at all: the window's package is not installed, which is for the user to fix.
  if (missing == candidates.size()) return tl::make_unexpected(std::string(kWindowMissingText));
  return tl::make_unexpected(std::move(reasons));
}

tl::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::make_unexpected("unable to find the executable's own path: " + ec.message());
  return path;
}

}  // namespace ot::program
