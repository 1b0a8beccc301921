#pragma once
// Helpers for the window tests: a private X server per test process, and ways to wait for the
// asynchronous answers of the shell while its event loop runs.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <glib.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/shell.h"

namespace ot::test {

// Starts Xvfb on a display number it picks itself (no race between parallel tests) and points
// DISPLAY at it. Also what WebKit needs to run headless here: no compositing.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (pid_ > 0 && !number.empty()) {
      display_ = ":" + number;
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
      unsetenv("WAYLAND_DISPLAY");
      // GTK keeps file-chooser settings; no session bus here, so keep them in memory.
      setenv("GSETTINGS_BACKEND", "memory", 1);
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  [[nodiscard]] bool ok() const { return !display_.empty(); }
  [[nodiscard]] const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the event loop until `done` holds or the time is up; true when it holds.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A script's result as JSON, or its error; waits while the loop runs.
inline tl::expected<std::string, std::string> run_script(shell::Window& window,
                                                         const std::string& body) {
  std::optional<tl::expected<std::string, std::string>> result;
  window.run_script(body, [&](tl::expected<std::string, std::string> r) { result = std::move(r); });
  if (!pump_until([&] { return result.has_value(); })) {
    return tl::make_unexpected(std::string("the script did not finish"));
  }
  return *result;
}

// Waits until the page's frame is on screen (the page sets its own mark).
inline bool wait_for_page(shell::Window& window) {
  return pump_until([&] {
    auto r = run_script(window, "return document.documentElement.dataset.pageReady === 'true'");
    return r && *r == "true";
  });
}

}  // namespace ot::test
