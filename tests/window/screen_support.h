// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tests need to use the private display as a person at the screen does: a
// window manager, the mouse and the keyboard through XTest, and the pixels on the screen.
// Apart from gui_support.h since Xlib's macros clash with other headers of the tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui_support.h"
#include "support/click_at.h"

namespace ot::test {

// A build under AddressSanitizer: our own code runs several times slower than in Release while
// GTK's and WebKit's does not, so tests that time the window against a reference skip there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A window manager on the private display, as a desktop has one: it gives the keyboard's focus
// to the window that opens and places and sizes windows as asked. Openbox, started before the
// program's window and ended before the display.
class WindowManager {
 public:
  WindowManager() {
    char dir[] = "/tmp/ot-wm-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    const std::string ready = dir_ + "/ready";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // Its settings and session files stay in the temporary folder.
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
      const std::string startup = "touch " + ready;
      execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(ready)) {
        running_ = true;
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      g_usleep(10000);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  [[nodiscard]] bool ok() const { return running_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  bool running_ = false;
};

// Real input through XTest, as the X server gets it from a mouse and a keyboard; loaded at run
// time so the tests need no extra link dependency. Positions are the screen's.
class FakeInput {
 public:
  FakeInput() {
    library_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (library_ == nullptr) return;
    motion_ = reinterpret_cast<Motion>(dlsym(library_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<Button>(dlsym(library_, "XTestFakeButtonEvent"));
    key_ = reinterpret_cast<Key>(dlsym(library_, "XTestFakeKeyEvent"));
    display_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  }
  // The library stays loaded: X keeps its extension record for the life of the connection.
  [[nodiscard]] bool ok() const {
    return motion_ != nullptr && button_ != nullptr && key_ != nullptr;
  }

  void move(int x, int y) {
    motion_(display_, -1, x, y, 0);
    settle();
  }
  void press(bool down) {
    button_(display_, 1, down ? 1 : 0, 0);
    settle();
  }
  void click(int x, int y) {
    move(x, y);
    press(true);
    press(false);
  }
  // Moves in small steps, as a hand does; GTK starts a drag only past its threshold.
  void glide(int x0, int y0, int x1, int y1) {
    for (int i = 1; i <= 20; ++i) move(x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20);
  }
  // Presses and releases the key of `keyval` (a GDK_KEY_ value), with Shift held when asked.
  void key(guint keyval, bool shift = false) {
    const unsigned shift_code = keycode(GDK_KEY_Shift_L);
    if (shift) key_(display_, shift_code, 1, 0);
    const unsigned code = keycode(keyval);
    key_(display_, code, 1, 0);
    key_(display_, code, 0, 0);
    if (shift) key_(display_, shift_code, 0, 0);
    settle();
  }
  // A key pressed and released, or a click, sent to the server at once: the caller keeps the
  // pace (a fast typist's), and the loop is not run here.
  void key_now(guint keyval) {
    const unsigned code = keycode(keyval);
    key_(display_, code, 1, 0);
    key_(display_, code, 0, 0);
    gdk_display_flush(gdk_display_get_default());
  }
  void click_now(int x, int y) {
    motion_(display_, -1, x, y, 0);
    button_(display_, 1, 1, 0);
    button_(display_, 1, 0, 0);
    gdk_display_flush(gdk_display_get_default());
  }

 private:
  static unsigned keycode(guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    unsigned code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &count) &&
        count > 0) {
      code = keys[0].keycode;
    }
    g_free(keys);
    return code;
  }
  void settle() {
    gdk_display_flush(gdk_display_get_default());
    pump_until([] { return false; }, std::chrono::milliseconds(25));
  }
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  void* library_ = nullptr;
  Motion motion_ = nullptr;
  Button button_ = nullptr;
  Key key_ = nullptr;
  Display* display_ = nullptr;
};

// An RGB colour as 0xrrggbb.
using Rgb = std::uint32_t;

// What the screen shows in a rectangle (screen positions), read back from the X server.
class ScreenPixels {
 public:
  ScreenPixels(int x, int y, int width, int height) : x_(x), y_(y) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (shot == nullptr) return;
    width_ = gdk_pixbuf_get_width(shot);
    height_ = gdk_pixbuf_get_height(shot);
    channels_ = gdk_pixbuf_get_n_channels(shot);
    stride_ = gdk_pixbuf_get_rowstride(shot);
    // The bytes as they are: a test looks at a few pixels of each shot, and converting every
    // pixel up front was most of a test's time in the sanitizer build.
    const guchar* data = gdk_pixbuf_get_pixels(shot);
    bytes_.assign(data, data + gdk_pixbuf_get_byte_length(shot));
    g_object_unref(shot);
  }
  [[nodiscard]] bool ok() const { return !bytes_.empty(); }
  // The pixel at a screen position; black outside what was read.
  [[nodiscard]] Rgb at(int x, int y) const {
    x -= x_;
    y -= y_;
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const guchar* p = bytes_.data() + static_cast<std::size_t>(y) * stride_ +
                      static_cast<std::size_t>(x) * channels_;
    return (Rgb{p[0]} << 16) | (Rgb{p[1]} << 8) | p[2];
  }
  [[nodiscard]] bool save_png(const std::string& path) const {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x_, y_, width_, height_);
    if (shot == nullptr) return false;
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(shot);
    return saved;
  }

 private:
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0, channels_ = 0, stride_ = 0;
  std::vector<guchar> bytes_;
};

// The largest difference of one channel between two colours.
inline int colour_distance(Rgb a, Rgb b) {
  int most = 0;
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    most = std::max(most, d < 0 ? -d : d);
  }
  return most;
}

}  // namespace ot::test
