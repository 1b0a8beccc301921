// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_handle.h"

#include "core/config_dir.h"

namespace ot::app {

const core::web::ServiceSettings& AppHandle::services() const {
  // Built on the first call, so the returned reference stays valid for later callers until the
  // process exits.
  static const core::web::ServiceSettings production;
  return production;
}

tl::expected<std::filesystem::path, std::string> SystemAppHandle::config_dir() const {
  return core::ensure_config_dir();
}

}  // namespace ot::app
