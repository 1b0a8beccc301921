// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window/app_config.h"

namespace ot::window {
namespace {

// The pixels of a picture file as gdk-pixbuf, which the desktop's icon themes use, reads them:
// rows from the top, red, green, blue, alpha. Empty when it can't be read.
std::vector<std::uint8_t> decoded(const std::string& path, int& width, int& height) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << path << ": " << (error != nullptr ? error->message : "unreadable");
    if (error != nullptr) g_error_free(error);
    return {};
  }
  width = gdk_pixbuf_get_width(pixbuf);
  height = gdk_pixbuf_get_height(pixbuf);
  std::vector<std::uint8_t> rgba;
  if (gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
      rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + width * 4);
  }
  g_object_unref(pixbuf);
  return rgba;
}

TEST(AppIcon, EveryPackagingIconIsTheWindowIconsArtworkAtItsSize) {
  struct Case {
    std::string file;
    int size;  // the largest picture it holds, which a reader picks
  };
  const Case cases[] = {
      {"32x32.png", 32},  {"128x128.png", 128}, {"128x128@2x.png", 256},
      {"icon.icns", 256}, {"icon.ico", 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int width = 0, height = 0;
    const auto pixels =
        decoded(std::string(OT_BINARY_DIR) + "/packaging/icons/" + c.file, width, height);
    EXPECT_EQ(width, c.size);
    EXPECT_EQ(height, c.size);
    EXPECT_TRUE(pixels == draw_app_icon(c.size)) << "the pixels differ from the artwork";
  }
  // The window shows the same 32-pixel picture the menu entry does.
  int width = 0, height = 0;
  const auto small =
      decoded(std::string(OT_BINARY_DIR) + "/packaging/icons/32x32.png", width, height);
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_TRUE(icon.rgba == small);
}

}  // namespace
}  // namespace ot::window
