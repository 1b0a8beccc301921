// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A click sent through XTest at a set moment, for the window tests and benchmarks.

#include <dlfcn.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace ot::test {

// A click at a screen position and a set time, sent from a thread of its own over a connection
// of its own: as a user's, it comes when it comes, whether or not the window's main thread is
// free to take it (a benchmark's or a test's own loop runs on that thread). libX11 and libXtst
// are loaded at run time, so what uses it needs neither to link.
class ClickAt {
 public:
  using Clock = std::chrono::steady_clock;
  ClickAt(int x, int y, Clock::time_point when) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (x11 == nullptr || xtst == nullptr) return;
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
    auto motion = reinterpret_cast<int (*)(Display*, int, int, int, unsigned long)>(
        dlsym(xtst, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<int (*)(Display*, unsigned, int, unsigned long)>(
        dlsym(xtst, "XTestFakeButtonEvent"));
    if (open == nullptr || flush == nullptr || close == nullptr || motion == nullptr ||
        button == nullptr)
      return;
    Display* display = open(nullptr);
    if (display == nullptr) return;
    thread_ = std::thread([=, this] {
      std::this_thread::sleep_until(when);
      motion(display, -1, x, y, 0);
      button(display, 1, 1, 0);
      button(display, 1, 0, 0);
      flush(display);
      sent_ = Clock::now();
      close(display);
    });
  }
  ~ClickAt() { wait(); }
  ClickAt(const ClickAt&) = delete;
  ClickAt& operator=(const ClickAt&) = delete;

  [[nodiscard]] bool ok() const { return thread_.joinable(); }
  // When the click went out; waits for it.
  Clock::time_point sent() {
    wait();
    return sent_;
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
  Clock::time_point sent_{};
};

}  // namespace ot::test
