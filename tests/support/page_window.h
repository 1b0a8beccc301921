// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real window with the application's command dispatcher behind its bridge, as the window
// tests and the page benchmarks drive it: the page runs for real, the commands run for real, and
// only the native dialogs are faked (through the AppHandle's dialogs, e.g. FakeAppHandle's).
// No GoogleTest here, so benchmarks can use it too; tests turn the errors into failures.
//
//   FakeAppHandle app(sandbox / "config");
//   app.fake_dialogs().folder = sandbox / "media";
//   commands::TaskRuntime runtime;
//   auto ran = run_page(app, runtime, [&](PageSession& page) {
//     ASSERT_TRUE(page.click("button", "Select Folder…"));
//     ASSERT_TRUE(page.wait_for("document.querySelectorAll('.file-row').length === 3"));
//   });
//   EXPECT_TRUE(ran) << ran.error();

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/dispatcher.h"
#include "commands/host.h"
#include "commands/runtime.h"
#include "shell/shell.h"
#include "window/app_config.h"

namespace ot::test {

// Runs the event loop until `done` holds or the time is up; true when it holds.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

// A script's result as JSON, or its error; waits while the loop runs.
inline tl::expected<std::string, std::string> run_script(
    shell::Window& window, const std::string& body,
    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::optional<tl::expected<std::string, std::string>> result;
  window.run_script(body, [&](tl::expected<std::string, std::string> r) { result = std::move(r); });
  if (!pump_until([&] { return result.has_value(); }, limit)) {
    return tl::make_unexpected(std::string("the script did not finish"));
  }
  return *result;
}

// Waits until the page's frame is on screen (the page sets its own mark).
inline bool wait_for_page(shell::Window& window) {
  // A first page load on a busy machine can take well over the usual second.
  return pump_until(
      [&] {
        auto r = run_script(window, "return document.documentElement.dataset.pageReady === 'true'");
        return r && *r == "true";
      },
      std::chrono::seconds(60));
}

// A JSON text literal of `text`, for building scripts.
inline std::string js_text(const std::string& text) {
  return nlohmann::json(text).dump();
}

// The open page, driven through scripts. Elements are found by CSS selector and, where given,
// by their exact trimmed text, so tests read like what a user sees.
class PageSession {
 public:
  explicit PageSession(shell::Window& window) : window_(window) {}

  [[nodiscard]] shell::Window& window() { return window_; }

  // Runs `body` as the body of an async function in the page; its result as JSON.
  [[nodiscard]] tl::expected<std::string, std::string> eval(const std::string& body) {
    return run_script(window_, body);
  }

  // The value of a JavaScript expression, parsed.
  [[nodiscard]] tl::expected<nlohmann::json, std::string> value(const std::string& expression) {
    auto r = eval("return (" + expression + ");");
    if (!r) return tl::make_unexpected(r.error());
    return nlohmann::json::parse(*r, nullptr, false);
  }

  // Waits until the expression is truthy in the page.
  [[nodiscard]] bool wait_for(const std::string& expression,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = eval("return !!(" + expression + ");");
      if (r && *r == "true") return true;
      if (std::chrono::steady_clock::now() > end) return false;
      pump_until([] { return false; }, std::chrono::milliseconds(10));
    }
  }

  // Clicks the first element that matches `selector` (and whose trimmed text is `text`, when
  // given), as the element's own click() does.
  [[nodiscard]] tl::expected<void, std::string> click(const std::string& selector,
                                                      const std::string& text = "") {
    return act(selector, text, "el.click();");
  }

  // Sets an input's or text area's value as typing does (the input and change events follow).
  [[nodiscard]] tl::expected<void, std::string> fill(const std::string& selector,
                                                     const std::string& value) {
    return act(selector, "",
               "el.focus();"
               "const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype"
               "  : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : "
               "HTMLInputElement.prototype;"
               "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, " +
                   js_text(value) +
                   ");"
                   "el.dispatchEvent(new Event('input', {bubbles: true}));"
                   "el.dispatchEvent(new Event('change', {bubbles: true}));");
  }

  // A key press on the focused element (or the document's body), as keydown and keyup.
  [[nodiscard]] tl::expected<void, std::string> press(const std::string& key) {
    auto r = eval(
        "const target = document.activeElement ?? document.body;"
        "for (const type of ['keydown', 'keyup'])"
        "  target.dispatchEvent(new KeyboardEvent(type, {key: " +
        js_text(key) +
        ", bubbles: true, cancelable: true}));"
        "return null;");
    if (!r) return tl::make_unexpected(r.error());
    return {};
  }

  // The trimmed texts of every element matching `selector`, in document order.
  [[nodiscard]] std::vector<std::string> texts(const std::string& selector) {
    auto r = value("[...document.querySelectorAll(" + js_text(selector) +
                   ")].map((e) => e.textContent.trim())");
    if (!r || !r->is_array()) return {};
    return r->get<std::vector<std::string>>();
  }

 private:
  tl::expected<void, std::string> act(const std::string& selector, const std::string& text,
                                      const std::string& what) {
    auto r = eval("const wanted = " + js_text(text) +
                  ";"
                  "const el = [...document.querySelectorAll(" +
                  js_text(selector) +
                  ")]"
                  "  .find((e) => wanted === '' || e.textContent.trim() === wanted);"
                  "if (!el) return false;" +
                  what + "return true;");
    if (!r) return tl::make_unexpected(r.error());
    if (*r != "true") {
      return tl::make_unexpected("nothing matches " + selector +
                                 (text.empty() ? "" : " with the text \"" + text + "\""));
    }
    return {};
  }

  shell::Window& window_;
};

// Opens the real window with the application's dispatcher over `app` and `runtime`; once the
// page is ready, runs `body` and closes the window. Fails when the shell cannot run or the page
// never becomes ready.
[[nodiscard]] inline tl::expected<void, std::string> run_page(
    const commands::Host& app, commands::TaskRuntime& runtime,
    std::function<void(PageSession&)> body) {
  struct Run {
    std::function<void(PageSession&)> body;
    shell::Window* window = nullptr;
    bool page_ready = false;
  } run{std::move(body)};
  shell::Shell shell;
  shell.set_handler(
      [&](shell::Invocation& call) { return commands::command_dispatcher(call, app, runtime); });
  shell.on_window_created([&run](shell::Window& w) {
    run.window = &w;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<Run*>(data);
          if (wait_for_page(*r.window)) {
            r.page_ready = true;
            PageSession session(*r.window);
            r.body(session);
          }
          r.window->close();
          return G_SOURCE_REMOVE;
        },
        &run);
  });
  auto ran = shell.run(window::run_inner(shell::page_assets()));
  if (!ran) return tl::make_unexpected(ran.error());
  if (!run.page_ready) return tl::make_unexpected(std::string("the page did not appear"));
  return {};
}

}  // namespace ot::test
