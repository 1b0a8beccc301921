// SPDX-License-Identifier: GPL-3.0-or-later
// A naming scheme whose every render takes long within the script's limits, in the real window
// under a window manager: the window keeps taking input while the previews render, and a scheme
// that runs past the limits shows the limit's own error under the field. The click goes through
// XTest and its effect is read back from the screen's pixels.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "gui_support.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
// Last: it brings in Xlib, whose macros would break the headers above.
#include "screen_support.h"

namespace ot::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 12;

// One segment that stops at the script's limits after a few milliseconds, adding nothing.
const std::string kSlowSegment =
    R"({let s = "x".repeat(1000000); let t = ""; for i in 0..10 { t = s.replace("x","y"); } n})";

// Renders the file's name and "done" after many slow segments: each render takes a long while,
// and the run of one render per file far longer.
std::string slow_scheme(int segments) {
  std::string text = "{name} done";
  for (int i = 0; i < segments; ++i) text += kSlowSegment;
  return text;
}

// Where the page's top left corner is on the screen.
bool page_origin(int& x, int& y) {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* it = windows; it != nullptr && !found; it = it->next) {
    GtkWindow* w = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) ||
        g_strcmp0(gtk_window_get_title(w), "Olvane Tamberk") != 0)
      continue;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
    if (view == nullptr) continue;
    GtkAllocation at;
    gtk_widget_get_allocation(view, &at);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    x += at.x;
    y += at.y;
    found = true;
  }
  g_list_free(windows);
  return found;
}

class SlowPreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    ASSERT_TRUE(manager_.ok()) << "the window manager (openbox) could not be started";
    for (int i = 1; i <= kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "media/Show.S01E%02d.mkv", i);
      sandbox_.write(name);
    }
    app_.fake_dialogs().folder = sandbox_ / "media";
  }

  VirtualDisplay display_;
  WindowManager manager_;
  Sandbox sandbox_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

TEST_F(SlowPreviewWindow, AClickDuringASlowPreviewIsPaintedPromptly) {
  // The slow scheme's renders take many times longer under the sanitizers; the Release run
  // keeps the test.
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build renders the slow scheme too slowly";
  auto ran = run_page(app_, runtime_, [&](PageSession& page) {
    FakeInput input;
    ASSERT_TRUE(input.ok()) << "XTest is not available";
    ASSERT_TRUE(page.click(".load-menu .list-icon-button"));
    ASSERT_TRUE(page.click(".load-menu-popup button", "Select Folder…"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelectorAll('[data-card=\"original\"] .list-row').length === " +
        std::to_string(kFiles)));
    ASSERT_TRUE(page.click(".list-icon-button[title=\"Naming Scheme\"]"));
    ASSERT_TRUE(page.wait_for("!!document.querySelector('#expression')"));

    // A row that is not selected, with the pointer already resting on it: its hover colour is
    // not the click's effect.
    auto at = page.value(
        "(() => { const r = document.querySelectorAll('[data-card=\"original\"] .list-row')[2]"
        ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()");
    ASSERT_TRUE(at && at->is_array());
    int ox = 0, oy = 0;
    ASSERT_TRUE(page_origin(ox, oy));
    const int left = ox + static_cast<int>((*at)[0].get<double>()) + 3;
    const int top = oy + static_cast<int>((*at)[1].get<double>()) + 3;
    const int width = static_cast<int>((*at)[2].get<double>()) - 6;
    const int height = static_cast<int>((*at)[3].get<double>()) - 6;
    input.move(left + width / 2, top + height / 2);
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    const ScreenPixels before(left, top, width, height);
    ASSERT_TRUE(before.ok());
    const auto changed = [&] {
      const ScreenPixels now(left, top, width, height);
      for (int y = top; y < top + height; y += 2) {
        for (int x = left; x < left + width; x += 2) {
          if (colour_distance(now.at(x, y), before.at(x, y)) > 8) return true;
        }
      }
      return false;
    };

    // Each render takes about a second here and several on a busy machine; the run of one per
    // file many times that. The click comes a moment after the change that starts the run, from
    // a thread of its own: rendered where the window's events are handled, it would wait for
    // much of the run.
    ClickAt click(left + width / 2, top + height / 2,
                  Clock::now() + std::chrono::milliseconds(300));
    ASSERT_TRUE(click.ok()) << "no second connection to the display";
    ASSERT_TRUE(page.fill("#expression", slow_scheme(300)));
    ASSERT_TRUE(pump_until(changed, std::chrono::seconds(60))) << "the click never showed";
    const auto shown = Clock::now();
    const auto click_ms = std::chrono::duration<double, std::milli>(shown - click.sent()).count();
    // Up to 0.4 s on two cores kept busy besides; the window that rendered on its main thread
    // showed it after 9 s.
    EXPECT_LT(click_ms, 2500) << "the window waited for the previews before it showed the click";

    // A quick scheme now: its previews arrive at once, since what the slow run still had
    // waiting is skipped rather than rendered first. Every file's name and "done".
    ASSERT_TRUE(page.fill("#expression", slow_scheme(0)));
    const std::string all_done =
        "[...document.querySelectorAll('[data-card=\"new\"] .list-row-text')].filter((e) => "
        "e.textContent.endsWith(' done')).length === " +
        std::to_string(kFiles);
    EXPECT_TRUE(page.wait_for(all_done, std::chrono::seconds(60)));

    // A scheme that renders nothing but a segment stopped at a limit: the limit's own error.
    ASSERT_TRUE(page.fill("#expression", kSlowSegment));
    ASSERT_TRUE(
        page.wait_for("!!document.querySelector('.format-error')", std::chrono::seconds(60)));
    EXPECT_EQ(page.texts(".format-error").at(0),
              "the naming scheme's script ran too long: " + kSlowSegment);
    // The previews of the last scheme that rendered stay.
    EXPECT_TRUE(page.wait_for(all_done));
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace ot::test
