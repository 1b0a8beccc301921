// SPDX-License-Identifier: GPL-3.0-or-later
// Looks at a running program's windows from outside, the way a person at the screen would: for
// the window tests and the start-up benchmark under Xvfb.
//   x11_probe window <title> <timeout ms>        prints "<width> <height> <min width> <min height>"
//   x11_probe screenshot <title> <file.png>      writes what the window shows
//   x11_probe close <title>                      asks the window to close (as a close button does)
//   x11_probe class <title>                      prints the window's WM_CLASS: "<instance> <class>"
//   x11_probe colour <rrggbb> <timeout ms>       waits until a pixel of that colour is on screen
//                                                (in the screen's left 240 pixels)
//   x11_probe first-frame <rrggbb> <timeout ms> -- <program> [args...]
//       starts the program and prints the milliseconds until a pixel of that colour is on
//       screen (in the screen's left 240 pixels), then ends the program

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Walks the window tree depth first below `parent` and gives the first viewable window whose name
// equals `title` exactly, or 0. The parent itself is not tested. A window that isn't viewable is
// not matched, but its children are still searched. Viewable matters to the callers: reading
// pixels with XGetImage needs a window that is on screen.
Window find_window(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        // `name` is Xlib's own allocation, so the comparison copies nothing out of it and it is
        // freed right after.
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    // Window managers put a program's window inside a frame of their own, so the titled window may
    // sit several levels below the root.
    if (found == 0) found = find_window(display, children[i], title);
  }
  // Freed only after the loop, since the recursion above still reads the list. A window without
  // children leaves the pointer null.
  if (children != nullptr) XFree(children);
  return found;
}

// Searches the whole tree again every 20 ms, because the window may be created, mapped or given
// its title at any moment. With a timeout of 0 or less the loop body never runs and the answer is
// 0.
Window wait_for_window(Display* display, const std::string& title, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (Window w = find_window(display, DefaultRootWindow(display), title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Gives back 1 so that a caller can report and set its exit status in one expression. The text
// goes to stderr, which keeps stdout for the values a script reads.
int fail(const std::string& text) {
  std::fprintf(stderr, "x11_probe: %s\n", text.c_str());
  return 1;
}

// Compares the low 24 bits only, since the bits above them are not part of the colour. The match
// is exact: a pixel blended by antialiasing, say 0xff0001 for 0xff0000, does not count.
bool has_colour(XImage* image, unsigned long rgb) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if ((XGetPixel(image, x, y) & 0xffffff) == rgb) return true;
    }
  }
  return false;
}

// Takes a point in time instead of a duration, so first_frame can count its timeout from before
// the fork.
bool wait_for_colour(Display* display, unsigned long rgb, Clock::time_point end) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes root_attributes;
  XGetWindowAttributes(display, root, &root_attributes);
  // A narrow strip keeps each capture and pixel scan short, which bounds how late a colour is
  // noticed. On a screen of less than 240 pixels the real width is used, because XGetImage refuses
  // an area outside the window.
  const unsigned width = std::min(240, root_attributes.width);
  while (Clock::now() < end) {
    XImage* image =
        XGetImage(display, root, 0, 0, width, root_attributes.height, AllPlanes, ZPixmap);
    bool seen = false;
    if (image != nullptr) {
      seen = has_colour(image, rgb);
      XDestroyImage(image);
    }
    if (seen) return true;
    // The pause adds up to about 2 ms to the time first_frame measures, on top of the capture
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The clock starts before the fork, so process creation and exec are part of the result. The
// colour must not be on screen beforehand, or the first capture already ends the wait. `command`
// must end with a null pointer, as execvp requires; main passes the tail of argv, which does.
int first_frame(Display* display, unsigned long rgb, int timeout_ms, char** command) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent. The parent doesn't look at the 127: it waits out its timeout and reports the
    // missing colour.
    _exit(127);
  }
  const bool seen = wait_for_colour(display, rgb, start + std::chrono::milliseconds(timeout_ms));
  // Taken before the program is ended, so its shutdown is not counted.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  kill(child, SIGTERM);
  // Waits without a limit, so a program that ignores SIGTERM keeps the probe here.
  waitpid(child, nullptr, 0);
  if (!seen) return fail("the colour never appeared");
  std::printf("%.1f\n", ms);
  return 0;
}

int screenshot(Display* display, Window window, const char* path) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return fail("couldn't read the window's pixels");
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < attributes.height; ++y) {
    // The stride is in bytes and may exceed width * 4, so the row address is worked out on the
    // byte pointer before the cast. RGB24 stores each pixel as a native 32-bit value, 0x00RRGGBB.
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < attributes.width; ++x) row[x] = XGetPixel(image, x, y) & 0xffffff;
  }
  // Cairo has to be told that the pixels were changed behind its back before it reads them again.
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path);
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return status == CAIRO_STATUS_SUCCESS ? 0 : fail("couldn't write the screenshot");
}

// Sends the WM_DELETE_WINDOW message of the WM_PROTOCOLS convention, so the program runs its own
// close handling and may decline. The 0 means the request was sent, not that the window has gone.
int ask_to_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSendEvent only queues the request; the flush hands it to the X server.
  XFlush(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return fail("usage: x11_probe window|screenshot|close|class|colour|first-frame ...");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("couldn't open the display");
  const std::string verb = argv[1];
  int status = 0;
  // Six arguments is the least that includes a program: name, verb, colour, timeout, "--",
  // program. The program's own arguments then start at argv[5].
  if (verb == "first-frame" && argc >= 6 && std::strcmp(argv[4], "--") == 0) {
    status = first_frame(display, std::strtoul(argv[2], nullptr, 16), std::atoi(argv[3]), argv + 5);
  } else if (verb == "colour" && argc >= 4) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    if (!wait_for_colour(display, std::strtoul(argv[2], nullptr, 16), end)) {
      status = fail("the colour never appeared");
    }
  } else {
    // Only `window` takes its timeout from the command line; the other verbs that look for a
    // window wait up to 5 seconds. The verb itself is checked once the window is found.
    const int timeout = verb == "window" && argc > 3 ? std::atoi(argv[3]) : 5000;
    const Window window = wait_for_window(display, argv[2], timeout);
    if (window == 0) {
      status = fail(std::string("no window titled \"") + argv[2] + "\"");
    } else if (verb == "window") {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, window, &attributes);
      XSizeHints hints{};
      long supplied = 0;
      XGetWMNormalHints(display, window, &hints, &supplied);
      // The hints start zeroed, so a window that sets none, or sets no minimum, prints 0 0 as its
      // last two numbers.
      const bool has_min = (hints.flags & PMinSize) != 0;
      std::printf("%d %d %d %d\n", attributes.width, attributes.height,
                  has_min ? hints.min_width : 0, has_min ? hints.min_height : 0);
    } else if (verb == "screenshot" && argc > 3) {
      status = screenshot(display, window, argv[3]);
    } else if (verb == "close") {
      status = ask_to_close(display, window);
    } else if (verb == "class") {
      XClassHint hint{};
      if (XGetClassHint(display, window, &hint) == 0) {
        status = fail("the window has no WM_CLASS");
      } else {
        std::printf("%s %s\n", hint.res_name, hint.res_class);
        // Xlib allocates the two strings separately and the caller owns both.
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    } else {
      status = fail("unknown request " + verb);
    }
  }
  XCloseDisplay(display);
  return status;
}
