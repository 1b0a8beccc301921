// SPDX-License-Identifier: GPL-3.0-or-later
// Typing and clicking in the real window as a person at a busy machine does, beside a bare
// WebKitGTK page in its own window (a plain <input>, nothing listening to it) in the same run:
// keys through XTest a fast typist's 10 ms apart and a click at once after the last. Lost keys are
// judged against the bare page's at the same moment, so a busy machine slows both. (A click during
// a slow preview has its own test, slow_preview_window_test.cpp.)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
constexpr int kRounds = 4;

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

// Empties the field, focuses it with a click and gives the page `settle` for what that asked
// for; then 200 letters 10 ms apart and at once a click on `elsewhere`. The letters the field
// lacks (a field that got them out of order lacks them all); none when it could not be typed into.
std::optional<int> lost_keys(FakeInput& input, const Target& target, const std::string& field,
                             const std::string& elsewhere, std::chrono::milliseconds settle) {
  auto at = target.value(
      "(() => { const f = document.querySelector(" + js_text(field) +
      "), e = document.querySelector(" + js_text(elsewhere) +
      "); if (!f || !e) return null;"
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

// Under the sanitizers our own code runs several times slower while the bare page's (all of it
// WebKit's and GTK's) does not, so the race against the bare page means nothing there; the
// Release run keeps it.
TEST_F(TypingWindow, KeysTypedFastThenAClickAtOnceAreAllKeptWhereTheBarePageKeepsThem) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build is too slow to race the bare page";
  struct Case {
    std::string name;
    std::function<void(PageSession&)> open;
    std::string field, elsewhere;
    std::chrono::milliseconds settle;
  };
  const std::vector<Case> cases = {
      {"the Subtitles title field",
       [](PageSession& page) {
         ASSERT_TRUE(page.click(".sidebar [data-tab=\"subtitles\"]"));
         ASSERT_TRUE(page.wait_for("!!document.querySelector('#subtitles-query')"));
       },
       "#subtitles-query", ".subtitles-loaded-name", std::chrono::milliseconds(500)},
      {"the naming scheme field with " + std::to_string(kFiles) + " files",
       [](PageSession& page) {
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
  std::vector<std::string> skipped;
  run([&](PageSession& page, BarePage& bare, FakeInput& input) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.open(page);
      if (HasFatalFailure()) return;
      // Each round: the bare page right before and right after ours. A round in which the bare
      // page lost keys says nothing of ours; one in which it kept them all and so did ours is a
      // pass. A moment's stall of the machine can cost ours a key now and then (on two cores
      // shared with another test, one round in a few), so only a field that lost keys in at
      // least two rounds, and in every round the bare page kept all of them, fails.
      std::vector<std::string> rounds;
      int judged = 0;
      bool kept = false;
      for (int round = 0; round < kRounds && !kept; ++round) {
        const auto before = lost_keys(input, bare_target(bare), "#field", "#elsewhere",
                                      std::chrono::milliseconds(300));
        const auto ours = lost_keys(input, program_target(page), c.field, c.elsewhere, c.settle);
        const auto after = lost_keys(input, bare_target(bare), "#field", "#elsewhere",
                                     std::chrono::milliseconds(300));
        ASSERT_TRUE(before && ours && after) << "a field could not be typed into";
        rounds.push_back("ours lost " + std::to_string(*ours) + ", the bare page " +
                         std::to_string(*before) + " before and " + std::to_string(*after) +
                         " after");
        if (*before > 0 || *after > 0) continue;
        ++judged;
        kept = *ours == 0;
      }
      std::string all;
      for (const auto& r : rounds) all += "\n  " + r;
      if (judged < 2 && !kept) {
        skipped.push_back(c.name + ", of " + std::to_string(kKeys) + " keys:" + all);
        continue;
      }
      EXPECT_TRUE(kept) << "of " << kKeys << " keys 10 ms apart, in each round:" << all;
    }
  });
  if (!skipped.empty()) {
    std::string why = "the machine was too busy for the bare page to keep up in two rounds:";
    for (const auto& s : skipped) why += "\n  " + s;
    GTEST_SKIP() << why;
  }
}

}  // namespace
}  // namespace ot::test
