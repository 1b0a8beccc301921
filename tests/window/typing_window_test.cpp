// SPDX-License-Identifier: GPL-3.0-or-later
// Typing and clicking in the real window as a person at a busy machine does, beside a bare
// WebKitGTK page in its own window (a plain <input>, nothing listening to it) in the same run:
// keys through XTest a fast typist's 10 ms apart and a click at once after the last. (A click
// during a slow preview has its own test, slow_preview_window_test.cpp.)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "commands/runtime.h"
#include "screen_support.h"
#include "support/bare_page.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 200;
constexpr auto kKeyGap = std::chrono::milliseconds(10);
constexpr int kFiles = 300;

// A page to type into and where it is on the screen.
struct Target {
  std::function<tl::expected<nlohmann::json, std::string>(const std::string&)> value;
  GtkWidget* view = nullptr;

  void origin(int& x, int& y) const {
    x = y = 0;
    if (view != nullptr) gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  }
};

Target program_target(PageSession& page) {
  return {[&page](const std::string& e) { return page.value(e); }, program_view()};
}

Target bare_target(BarePage& bare) {
  return {[&bare](const std::string& e) { return bare.value(e); }, bare.view()};
}

std::string typed_text() {
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// How long a click may take to reach the page: the window holds it up to 5 s while the page
// works through the keys before it, and a loaded machine adds to that.
constexpr auto kClickReaches = std::chrono::seconds(20);

// Empties the field, focuses it with a click and gives the page `settle` for what that asked
// for; then 200 letters 10 ms apart and at once a click on `elsewhere`. Once that click has
// reached the page, and the page has had 3 s for what it set off, the letters the field lacks (a
// field that got them out of order lacks them all); none when it could not be typed into. The
// count waits for the click, not a fixed time after it was made: a page that falls behind still
// has keys on their way when the click is made, and they are late, not lost, until the click
// that comes after them has landed.
std::optional<int> lost_keys(FakeInput& input, const Target& target, const std::string& field,
                             const std::string& elsewhere, std::chrono::milliseconds settle) {
  auto at = target.value(
      "(() => { const f = document.querySelector(" + js_text(field) +
      "), e = document.querySelector(" + js_text(elsewhere) +
      "); if (!f || !e) return null;"
      "if (!('typingTestPresses' in window)) {"
      "  addEventListener('mousedown', (ev) => {"
      "    if (ev.isTrusted) window.typingTestPresses++;"
      "  }, true);"
      "}"
      "window.typingTestPresses = 0;"
      "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
      "f.dispatchEvent(new Event('input', {bubbles: true}));"
      "f.scrollIntoView({block: 'center'});"
      "const a = f.getBoundingClientRect(), b = e.getBoundingClientRect();"
      "return [a.left + 8, a.top + a.height / 2, b.left + 4, b.top + b.height / 2]; })()");
  if (!at || !at->is_array()) return std::nullopt;
  int ox = 0, oy = 0;
  target.origin(ox, oy);
  const auto& p = *at;
  input.click(ox + static_cast<int>(p[0].get<double>()), oy + static_cast<int>(p[1].get<double>()));
  pump_until([] { return false; }, settle);
  const std::string text = typed_text();
  const auto start = Clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    pump_until([&] { return Clock::now() >= start + kKeyGap * i; }, std::chrono::seconds(5));
    input.key_now(gdk_unicode_to_keyval(static_cast<guint32>(text[i])));
  }
  input.click_now(ox + static_cast<int>(p[2].get<double>()),
                  oy + static_cast<int>(p[3].get<double>()));
  // The click that focused the field, then this one.
  const auto click_reached = [&] {
    auto presses = target.value("window.typingTestPresses");
    return presses && presses->is_number() && presses->get<int>() >= 2;
  };
  const auto clicked = Clock::now();
  while (!click_reached() && Clock::now() < clicked + kClickReaches) {
    pump_until([] { return false; }, std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(click_reached()) << "the click did not reach " << field << "'s page in "
                               << kClickReaches.count() << " s";
  pump_until([] { return false; }, std::chrono::seconds(3));
  auto got = target.value("document.querySelector(" + js_text(field) + ").value");
  if (!got || !got->is_string()) return std::nullopt;
  const std::string kept = got->get<std::string>();
  return text.rfind(kept, 0) == 0 ? static_cast<int>(text.size() - kept.size())
                                  : static_cast<int>(text.size());
}

class TypingWindow : public SandboxedTest {
 protected:
  TypingWindow() {
    for (int i = 0; i < kFiles; ++i) {
      sandbox_.write("media/Show.S01E" + std::to_string(i + 1) + ".720p.WEB-DL.x264-GRP.mkv", "");
    }
    app_.fake_dialogs().folder = sandbox_ / "media";
  }

  // The program's window with a bare page below it.
  void run(const std::function<void(PageSession&, BarePage&, FakeInput&)>& body) {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    ASSERT_TRUE(manager_.ok()) << "openbox could not be started";
    auto ran = run_page(app_, runtime_, [&](PageSession& page) {
      FakeInput input;
      ASSERT_TRUE(input.ok()) << "no XTest";
      BarePage bare;
      ASSERT_TRUE(bare.ready()) << "the bare page did not load";
      body(page, bare, input);
    });
    ASSERT_TRUE(ran) << ran.error();
  }

  static void load_files(PageSession& page, std::size_t files) {
    ASSERT_TRUE(page.click(".sidebar [data-tab=\"rename\"]"));
    ASSERT_TRUE(page.click(".load-menu .list-icon-button"));
    ASSERT_TRUE(page.click(".load-menu-popup button", "Select Folder…"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('[data-card=\"original\"] .list-card-body')?.dataset.rows === '" +
            std::to_string(files) + "'",
        std::chrono::seconds(60)));
  }

  VirtualDisplay display_;
  WindowManager manager_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
};

// Whatever the machine's load, ours keeps every key: the window holds the click until the page
// has taken the keys typed before it. The bare page, beside it at the same moment, shows whether
// the page fell behind the keys at all; a page made slower than the keys always does.
TEST_F(TypingWindow, KeysTypedFastThenAClickAtOnceAreAllKeptInTheFieldTypedInto) {
  struct Case {
    std::string name;
    std::function<void(PageSession&)> open;
    std::string field, elsewhere;
    std::chrono::milliseconds settle;
    bool sanitized = false;  // run under the sanitizers too
  };
  const auto open_subtitles = [](PageSession& page) {
    ASSERT_TRUE(page.click(".sidebar [data-tab=\"subtitles\"]"));
    ASSERT_TRUE(page.wait_for("!!document.querySelector('#subtitles-query')"));
  };
  const std::vector<Case> cases = {
      {"the Subtitles title field", open_subtitles, "#subtitles-query", ".subtitles-loaded-name",
       std::chrono::milliseconds(500)},
      // Each key costs the page 15 ms, more than the 10 between keys: when the click comes,
      // about a hundred keys are still on their way.
      {"the Subtitles title field of a page slower than the keys",
       [&](PageSession& page) {
         open_subtitles(page);
         if (::testing::Test::HasFatalFailure()) return;
         ASSERT_TRUE(
             page.eval("window.slowKeys = () => {"
                       "  const end = performance.now() + 15;"
                       "  while (performance.now() < end) {}"
                       "};"
                       "addEventListener('keydown', window.slowKeys, true); return null;"));
       },
       "#subtitles-query", ".subtitles-loaded-name", std::chrono::milliseconds(500), true},
      {"the naming scheme field with " + std::to_string(kFiles) + " files",
       [](PageSession& page) {
         // The page is its own speed again.
         ASSERT_TRUE(
             page.eval("removeEventListener('keydown', window.slowKeys, true); return null;"));
         load_files(page, kFiles);
         ASSERT_TRUE(page.click(".list-icon-button[title=\"Naming Scheme\"]"));
         ASSERT_TRUE(page.wait_for("!!document.querySelector('#expression')"));
       },
       "#expression", "[data-card=\"original\"] .list-card-title", std::chrono::milliseconds(2000)},
      // Typed into again a moment after the click handed the emptied field's text over, as a
      // user who paused and goes on: the keys come while that change's previews are due.
      {"the naming scheme field while the previews of its last change are due",
       [](PageSession& page) {
         ASSERT_TRUE(page.wait_for("!!document.querySelector('#expression')"));
       },
       "#expression", "[data-card=\"original\"] .list-card-title", std::chrono::milliseconds(100)},
  };
  run([&](PageSession& page, BarePage& bare, FakeInput& input) {
    for (const Case& c : cases) {
      // Under the sanitizers the case that surely holds a click is enough to put the shell's held
      // events through them; the others would add only time.
      if (kSanitizedBuild && !c.sanitized) continue;
      SCOPED_TRACE(c.name);
      c.open(page);
      if (HasFatalFailure()) return;
      const auto beside = lost_keys(input, bare_target(bare), "#field", "#elsewhere",
                                    std::chrono::milliseconds(300));
      const auto ours = lost_keys(input, program_target(page), c.field, c.elsewhere, c.settle);
      ASSERT_TRUE(beside && ours) << "a field could not be typed into";
      EXPECT_EQ(*ours, 0) << "of " << kKeys << " keys 10 ms apart, then a click (the bare page "
                          << "beside it lost " << *beside << ")";
    }
  });
}

}  // namespace
}  // namespace ot::test
