// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the running application gives the code both modes share: the configuration directory and
// the online services' settings. Tests hand in a fake.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "core/web/endpoints.h"

namespace ot::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Resolves the per-user configuration directory and creates it (window mode rule).
  [[nodiscard]] virtual tl::expected<std::filesystem::path, std::string> config_dir() const = 0;
  // Where the online services are and how their requests run; ending its stop ends them all.
  // By default the production settings, one set for the process.
  [[nodiscard]] virtual const core::web::ServiceSettings& services() const;
};

// The real handle: core::ensure_config_dir().
class SystemAppHandle : public AppHandle {
 public:
  [[nodiscard]] tl::expected<std::filesystem::path, std::string> config_dir() const override;
};

}  // namespace ot::app
