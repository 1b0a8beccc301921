// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application icon, drawn in code at any size, so the window's built-in picture and the
// packaging icons are one artwork.

#include <cstdint>
#include <vector>

namespace ot::window {

// `size` x `size` pixels, rows from the top, 4 bytes a pixel: red, green, blue and alpha (not
// premultiplied). Edges are smoothed by coverage, at every size alike.
[[nodiscard]] std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace ot::window
