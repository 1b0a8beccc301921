#pragma once
// Where the running application keeps its configuration files. Tests hand in a fake.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace ot::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Resolves the per-user configuration directory and creates it (window mode rule).
  [[nodiscard]] virtual tl::expected<std::filesystem::path, std::string> config_dir() const = 0;
};

// The real handle: core::ensure_config_dir().
class SystemAppHandle : public AppHandle {
 public:
  [[nodiscard]] tl::expected<std::filesystem::path, std::string> config_dir() const override;
};

}  // namespace ot::app
