// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window shell: one GTK window holding a WebKit view that shows the embedded page, the
// command bridge into the application's handler, native file drops and the native dialogs.
// No GTK types here; the implementation keeps them to itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "shell/host.h"
#include "shell/page.h"

namespace ot::shell {

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // the start page's path in the page table, "index.html"
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // the window cannot be made smaller
  bool resizable = true;
  bool file_drop = true;  // native file drops reach the page as drop events
};

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel: red, green, blue, alpha
};

// Everything the shell runs with, built once before the window exists.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  WindowIcon icon;
  AssetSource assets;
};

// The address the page is served under. Only documents from here may use the bridge.
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The open window as tests and benchmarks drive it. Every call on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  using Done = std::function<void(tl::expected<std::string, std::string>)>;
  // Runs `body` as the body of an async function in the page; `done` gets its result as JSON.
  virtual void run_script(const std::string& body, Done done) = 0;
  // Writes what the view shows as PNG; `done` gets the path or the error.
  virtual void snapshot_png(const std::string& path, Done done) = 0;
  virtual void resize(int width, int height) = 0;
  virtual void size(int& width, int& height) const = 0;
  virtual std::string title() const = 0;
  virtual std::string uri() const = 0;
  // What a native file drop does once GTK has the dropped URIs ("enter", "over", "drop", "leave").
  virtual void deliver_drop(const std::string& kind, const std::vector<std::string>& paths,
                            double x, double y) = 0;
  // The page files the view has asked for, in order.
  virtual std::vector<std::string> served() const = 0;
  // A primary-button click at view coordinates, delivered as the pointer would deliver it.
  virtual void click(double x, double y) = 0;
  // Asks the window to close, as the window manager's close button does.
  virtual void close() = 0;
};

class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Registers the native file dialogs; `dialogs()` is usable from then on (from other threads).
  void register_dialogs();
  [[nodiscard]] Dialogs& dialogs();

  // The one handler for every command the page invokes; called on the main thread.
  void set_handler(CommandHandler handler);

  // Where outside links go; by default to the desktop's browser.
  void set_link_opener(std::function<void(const std::string& uri)> opener);

  // Called on the main thread once the window exists and its page is requested.
  void on_window_created(std::function<void(Window&)> hook);

  // Opens the window and runs the event loop until the window is closed. Fails when the
  // display cannot be opened or the context cannot be shown.
  [[nodiscard]] tl::expected<void, std::string> run(AppContext context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ot::shell
