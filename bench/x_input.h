// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real input and real pixels for the window benchmarks: keys and clicks sent through XTest (as
// the X server delivers a user's own), and the window's pixels read back from the X server, so a
// figure ends when the effect is on the screen rather than when the page believes it drew it.
// Every call on the main thread, between turns of the event loop that the benchmark runs itself.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/click_at.h"
#include "support/page_window.h"

namespace ot::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds between two instants.
inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs every event that is ready without waiting for more.
inline void pump_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the event loop for `ms` milliseconds.
inline void pump_for(double ms) {
  const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
  while (Clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

// A rectangle in screen pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XInput {
 public:
  XInput() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}

  // The screen position of the window's page (the web view's top left corner).
  void page_origin(int& x, int& y) const {
    x = y = 0;
    for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = l->next) {
      auto* top = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(top)) continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
      if (child == nullptr) continue;
      gdk_window_get_origin(gtk_widget_get_window(child), &x, &y);
      return;
    }
  }

  // A character key typed: press and release. Only characters with a key of their own (no
  // modifier) are typed, which is all the benchmarks need.
  void type(char c) {
    const KeySym sym = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  void move(int screen_x, int screen_y) {
    XTestFakeMotionEvent(display_, -1, screen_x, screen_y, CurrentTime);
    XFlush(display_);
  }

  void click(int screen_x, int screen_y) {
    XTestFakeMotionEvent(display_, -1, screen_x, screen_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // The rectangle's pixels as 0xRRGGBB, row after row.
  [[nodiscard]] std::vector<std::uint32_t> pixels(const Rect& r) const {
    std::vector<std::uint32_t> out;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.width),
                  static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(r.width) * r.height);
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  Display* display_;
};

using test::ClickAt;

// The median of `values` (which it sorts); 0 when there are none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace ot::bench
