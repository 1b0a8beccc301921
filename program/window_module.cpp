#include "program/window_module.h"

#include <dlfcn.h>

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

tl::expected<window::Entry*, std::string> load_window_module(
    const std::vector<std::filesystem::path>& candidates) {
  std::string reasons;
  for (const auto& path : candidates) {
    const std::string file = path.string();
    // Absolute paths only reach here, so the loader opens exactly this file. Never unloaded:
    // GTK and its libraries do not support it.
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string reason;
    if (module == nullptr) {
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
  return tl::make_unexpected(std::move(reasons));
}

tl::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::make_unexpected("unable to find the executable's own path: " + ec.message());
  return path;
}

}  // namespace ot::program
