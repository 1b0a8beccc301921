// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bare WebKitGTK page beside the program's window: a window of its own, its own web process
// (WebKit's default context), and a page that holds one plain <input> and nothing listening to
// it. What WebKit and the X server take for a key when no page does any work for it; the window
// benchmarks and tests type into it right before or after the program's own field, so both see
// the same machine at the same moment.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/page_window.h"

namespace ot::test {

// Its window's title, so the program's own window is told apart from it.
inline constexpr const char* kBarePageTitle = "bare WebKitGTK page";

// The program's window: the visible toplevel that is not the bare page's; null when none.
inline GtkWindow* program_window() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr && found == nullptr; l = l->next) {
    auto* top = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(top);
    if (gtk_widget_get_visible(GTK_WIDGET(top)) && title != nullptr &&
        std::string(title) != kBarePageTitle) {
      found = top;
    }
  }
  g_list_free(tops);
  return found;
}

// The program's web view, which the page fills.
inline GtkWidget* program_view() {
  GtkWindow* window = program_window();
  return window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
}

class BarePage {
 public:
  // The field is #field; a click on #elsewhere takes the focus away from it.
  static constexpr const char* kHtml =
      "<!doctype html><html><body style=\"margin:0;background:#fff;color:#000\">"
      "<input id=\"field\" type=\"text\" spellcheck=\"false\" autocomplete=\"off\" "
      "style=\"margin:16px;width:560px;height:28px;font:15px sans-serif;padding:2px 6px;"
      "border:1px solid #888;background:#fff;color:#000\">"
      "<p id=\"elsewhere\" style=\"margin:16px;height:40px;font:15px sans-serif\">elsewhere</p>"
      "</body></html>";

  // Moves the program's window to the screen's top left corner and opens the bare page's below
  // it, so neither covers the other's fields whichever is raised; waits for the page.
  BarePage() : BarePage(0, 800, 700, 160) {}
  // Opens the window at the screen position given (the window manager may place it otherwise;
  // callers read where it went) and waits for its page.
  BarePage(int x, int y, int width, int height) {
    if (GtkWindow* program = program_window()) gtk_window_move(program, 0, 0);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kBarePageTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_html(view_, kHtml, "about:blank");
    gtk_widget_show_all(window_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      auto r = value("document.readyState === 'complete' && !!document.querySelector('#field')");
      if (r && *r == true) {
        ready_ = true;
        break;
      }
      pump_until([] { return false; }, std::chrono::milliseconds(20));
    }
  }
  ~BarePage() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  BarePage(const BarePage&) = delete;
  BarePage& operator=(const BarePage&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] GtkWidget* view() const { return GTK_WIDGET(view_); }

  // The value of a JavaScript expression in the page, as JSON; waits while the loop runs.
  [[nodiscard]] tl::expected<nlohmann::json, std::string> value(const std::string& expression) {
    struct Wait {
      std::optional<tl::expected<std::string, std::string>> result;
    };
    // Shared with the callback, which may come after this call has given up waiting.
    auto wait = std::make_shared<Wait>();
    const std::string script = "JSON.stringify((() => (" + expression + "))() ?? null)";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> holder(static_cast<std::shared_ptr<Wait>*>(data));
          Wait& w = **holder;
          GError* error = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (v == nullptr) {
            w.result =
                tl::make_unexpected(std::string(error != nullptr ? error->message : "no result"));
            if (error != nullptr) g_error_free(error);
            return;
          }
          gchar* text = jsc_value_to_string(v);
          w.result = std::string(text != nullptr ? text : "null");
          g_free(text);
          g_object_unref(v);
        },
        new std::shared_ptr<Wait>(wait));
    if (!pump_until([&] { return wait->result.has_value(); }, std::chrono::seconds(30))) {
      return tl::make_unexpected(std::string("the bare page did not answer"));
    }
    if (!*wait->result) return tl::make_unexpected(wait->result->error());
    auto parsed = nlohmann::json::parse(**wait->result, nullptr, false);
    if (parsed.is_discarded()) return tl::make_unexpected("not JSON: " + **wait->result);
    return parsed;
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
};

}  // namespace ot::test
