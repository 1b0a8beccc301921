#include "window/app_config.h"

#include <cstdint>
#include <cstdlib>

#include "core/config_dir.h"

namespace ot::window {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kDeep{0x05, 0x11, 0x15};
constexpr Rgb kMist{0x12, 0x3a, 0x42};
constexpr Rgb kGreen{0x55, 0xd7, 0xa9};
constexpr Rgb kCyan{0x52, 0xc7, 0xdb};

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(a + (b - a) * t + 0.5);
}

// Inside a tag: a bar from `from` to `to` (either direction) whose far end is an arrow point.
bool in_tag(int x, int y, int from, int to, int top) {
  const int bottom = top + 6;
  if (y < top || y >= bottom) return false;
  const int dir = to > from ? 1 : -1;
  const int head = 4;  // the point's length
  const int along = (x - from) * dir;
  const int length = (to - from) * dir;
  if (along < 0 || along > length) return false;
  if (along <= length - head) return true;
  // The point narrows from the bar's full height to nothing.
  const double half = 3.0 * (length - along) / head;
  const double mid = top + 2.5;
  return std::abs(y - mid) <= half;
}

}  // namespace

shell::WindowIcon default_window_icon() {
  constexpr int kSize = 32;
  shell::WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // A rounded square with the sidebar's gradient, and the two opposed tags of the Rename tab.
      const int r = 7;
      const int cx = x < r ? r : x > kSize - 1 - r ? kSize - 1 - r : x;
      const int cy = y < r ? r : y > kSize - 1 - r ? kSize - 1 - r : y;
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r * r) continue;
      const double t = static_cast<double>(x + y) / (2 * (kSize - 1));
      Rgb c{mix(kDeep.r, kMist.r, t), mix(kDeep.g, kMist.g, t), mix(kDeep.b, kMist.b, t)};
      if (in_tag(x, y, 6, 25, 8)) c = kGreen;
      if (in_tag(x, y, 26, 7, 18)) c = kCyan;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>(y * kSize + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 0xff;
    }
  }
  return icon;
}

shell::AppContext run_inner(shell::AssetSource assets) {
  shell::AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersion);
  // The same identifier names the configuration directory the command-line lookups read.
  context.identifier = std::string(core::kAppIdentifier);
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
