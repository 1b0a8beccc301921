// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/app_config.h"

#include "core/config_dir.h"
#include "window/app_icon.h"

namespace ot::window {

// One constant gives both the stated dimensions and the drawn buffer, so they cannot disagree: at
// 32 the drawing returns 32 * 32 * 4 = 4096 bytes.
shell::WindowIcon default_window_icon() {
  constexpr int kSize = 32;
  return shell::WindowIcon{kSize, kSize, draw_app_icon(kSize)};
}

shell::AppContext run_inner(shell::AssetSource assets) {
  shell::AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersion);
  // The same identifier names the configuration directory the command-line lookups read.
  context.identifier = std::string(core::kAppIdentifier);
  // The window opens above its minimum size, and smaller requests are raised to it: 400 x 300 ends
  // as 720 x 480, while 900 x 600 is kept.
  context.window = shell::WindowConfig{
      .label = "main",
      .page = "index.html",
      .title = std::string(kProductName),
      .width = 1100,
      .height = 720,
      .min_width = 720,
      .min_height = 480,
      .resizable = true,
      .file_drop = true,
  };
  context.icon = default_window_icon();
  context.assets = assets;
  return context;
}

}  // namespace ot::window
