// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ot::window {
namespace {

// The artwork lives on a 32-unit grid: a rounded square with the sidebar's gradient and the
// Rename tab's two opposed tags.
constexpr double kGrid = 32.0;
constexpr double kCorner = 7.5;

struct Rgb {
  double r, g, b;
};

constexpr Rgb kDeep{0x05, 0x11, 0x15};
constexpr Rgb kMist{0x12, 0x3a, 0x42};
constexpr Rgb kGreen{0x55, 0xd7, 0xa9};
constexpr Rgb kCyan{0x52, 0xc7, 0xdb};

// A bar 6 units high from `tail` to `tip` (either direction) whose last 5 units narrow to a point.
bool in_tag(double u, double v, double tail, double tip, double top) {
  constexpr double kHalf = 3.0, kHead = 5.0;
  const double mid = top + kHalf;
  const double dir = tip > tail ? 1.0 : -1.0;
  const double along = (u - tail) * dir;
  const double length = (tip - tail) * dir;
  if (along < 0 || along > length || std::abs(v - mid) > kHalf) return false;
  if (along <= length - kHead) return true;
  return std::abs(v - mid) <= kHalf * (length - along) / kHead;
}

// The colour at one point of the grid; false outside the rounded square.
bool sample(double u, double v, Rgb& out) {
  const double cu = std::clamp(u, kCorner, kGrid - kCorner);
  const double cv = std::clamp(v, kCorner, kGrid - kCorner);
  if ((u - cu) * (u - cu) + (v - cv) * (v - cv) > kCorner * kCorner) return false;
  if (in_tag(u, v, 6, 26, 8)) {
    out = kGreen;
  } else if (in_tag(u, v, 26, 6, 18)) {
    out = kCyan;
  } else {
    const double t = (u + v) / (2 * kGrid);
    out = {kDeep.r + (kMist.r - kDeep.r) * t, kDeep.g + (kMist.g - kDeep.g) * t,
           kDeep.b + (kMist.b - kDeep.b) * t};
  }
  return true;
}

std::uint8_t byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size) {
  if (size <= 0) return {};
  constexpr int kSteps = 4;  // samples a pixel along each axis
  const double scale = kGrid / size;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Rgb sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < kSteps; ++sy) {
        for (int sx = 0; sx < kSteps; ++sx) {
          Rgb c{};
          if (!sample((x + (sx + 0.5) / kSteps) * scale, (y + (sy + 0.5) / kSteps) * scale, c))
            continue;
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
          ++covered;
        }
      }
      if (covered == 0) continue;
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = byte(sum.r / covered);
      p[1] = byte(sum.g / covered);
      p[2] = byte(sum.b / covered);
      p[3] = byte(255.0 * covered / (kSteps * kSteps));
    }
  }
  return rgba;
}

}  // namespace ot::window
