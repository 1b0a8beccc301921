// SPDX-License-Identifier: GPL-3.0-or-later
// The page as a person at the screen uses it, in the real window under a window manager: every
// control within reach at every window size, the keyboard's focus visible and kept inside an
// open dialog, and what the themes draw readable. Keys and clicks go through XTest; what shows
// is read back from the screen's pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "commands/runtime.h"
#include "gui_support.h"
#include "shell/dialogs.h"
#include "support/fake_app.h"
#include "support/http_double.h"
#include "support/opensubtitles_double.h"
#include "support/sandbox.h"
// Last: it brings in Xlib, whose macros would break the headers above.
#include "screen_support.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

struct Theme {
  std::string id;
  Rgb accent;   // its --olvane-green: primary buttons, selections and the focus ring
  Rgb surface;  // its --surface
  Rgb text;     // its --text
};
const std::vector<Theme> kThemes = {
    {"olvane", 0x55d7a9, 0x0b151a, 0xe8f4f2}, {"white", 0x1f9d74, 0xffffff, 0x15191b},
    {"black", 0xe5e5e5, 0x000000, 0xf5f5f5},  {"ocean", 0x4fd0e8, 0x071620, 0xe7f2f8},
    {"sunset", 0xf0955a, 0x1a0f08, 0xf7ece3},
};

// The panels by their sidebar label and the attribute of their root.
struct Panel {
  std::string tab;
  std::string name;
};
const std::vector<Panel> kPanels = {{"Rename", "rename"},       {"Episodes", "episodes"},
                                    {"Subtitles", "subtitles"}, {"SFV", "sfv"},
                                    {"Filter", "filter"},       {"List", "list"}};

struct Rect {
  double left = 0, top = 0, width = 0, height = 0;
  [[nodiscard]] double right() const { return left + width; }
  [[nodiscard]] double bottom() const { return top + height; }
};

// The page's window on the screen, and the page in it.
class Screen {
 public:
  explicit Screen(PageSession& page) : page_(page) {}

  // Where the page's top left corner is on the screen.
  [[nodiscard]] bool locate() {
    GtkWidget* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      GtkWindow* w = GTK_WINDOW(it->data);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) &&
          g_strcmp0(gtk_window_get_title(w), "Olvane Tamberk") == 0) {
        toplevel_ = w;
        view = gtk_bin_get_child(GTK_BIN(w));
      }
    }
    g_list_free(windows);
    if (view == nullptr) return false;
    GtkAllocation at;
    gtk_widget_get_allocation(view, &at);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(toplevel_)), &x_, &y_);
    x_ += at.x;
    y_ += at.y;
    return true;
  }

  [[nodiscard]] GtkWindow* toplevel() const { return toplevel_; }

  // The window has the keyboard's focus, as the window manager gives it to a new window.
  [[nodiscard]] bool focused() {
    return pump_until([&] { return toplevel_ != nullptr && gtk_window_is_active(toplevel_); },
                      std::chrono::seconds(10));
  }

  // Resizes the window through the window manager and waits until the page has that size.
  [[nodiscard]] bool resize(int width, int height) {
    page_.window().resize(width, height);
    const bool sized = page_.wait_for("innerWidth === " + std::to_string(width) +
                                      " && innerHeight === " + std::to_string(height));
    return sized && locate() && painted();
  }

  // Waits until what the page shows now is on the screen.
  [[nodiscard]] bool painted() {
    auto r = page_.eval(
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return null;");
    pump_until([] { return false; }, std::chrono::milliseconds(60));
    return r.has_value();
  }

  [[nodiscard]] Rect rect(const std::string& element) {
    auto r =
        page_.value("(() => { const r = (" + element +
                    ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()");
    if (!r || !r->is_array() || r->size() != 4) return {};
    return {(*r)[0].get<double>(), (*r)[1].get<double>(), (*r)[2].get<double>(),
            (*r)[3].get<double>()};
  }

  // A page position on the screen.
  [[nodiscard]] int x(double page_x) const { return x_ + static_cast<int>(page_x); }
  [[nodiscard]] int y(double page_y) const { return y_ + static_cast<int>(page_y); }

  // What the page area shows now.
  [[nodiscard]] ScreenPixels shot() {
    int width = 0, height = 0;
    page_.window().size(width, height);
    return ScreenPixels(x_, y_, width, height);
  }

  // Clicks the middle of an element with the real pointer.
  void click(FakeInput& input, const std::string& element) {
    const Rect r = rect(element);
    input.click(x(r.left + r.width / 2), y(r.top + r.height / 2));
  }

 private:
  PageSession& page_;
  GtkWindow* toplevel_ = nullptr;
  int x_ = 0, y_ = 0;
};

class ReachWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    ASSERT_TRUE(manager_.ok()) << "the window manager (openbox) could not be started";
    for (int i = 1; i <= 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Show.Name.S01E%02d.mkv", i);
      files_.push_back(sandbox_.write(std::string("media/") + name, name));
    }
    app_.fake_dialogs().folder = sandbox_ / "media";
    app_.fake_dialogs().files = files_;
    // A season and a search of twelve each, from loopback doubles of the services.
    app_.services().endpoints = {"http://127.0.0.1:9/3", "http://127.0.0.1:9", "http://127.0.0.1:9",
                                 subtitles_.base_url()};
    app_.services().endpoints.tvmaze = tvmaze_.url();
    tvmaze_.on(
        "GET", "/search/shows",
        HttpDouble::Reply::json(200, R"([{"score":0.9,"show":{"id":526,"name":"The Office"}}])"));
    std::string episodes, hits;
    for (int i = 1; i <= 12; ++i) {
      const std::string n = std::to_string(i);
      episodes += (i > 1 ? "," : "") + std::string(R"({"season":1,"number":)") + n +
                  R"(,"name":"Episode )" + n + R"(","airdate":"2005-03-24"})";
      hits += (i > 1 ? "," : "") + std::string(R"({"attributes":{"release":"Show.S01E02.720p.v)") +
              n + R"(","language":"en","download_count":12,"files":[{"file_id":)" + n + "}]}}";
    }
    tvmaze_.on("GET", "/shows/526/episodes", HttpDouble::Reply::json(200, "[" + episodes + "]"));
    subtitles_.api.on("GET", OpensubtitlesDouble::kSearchPath,
                      OpensubtitlesDouble::search_reply(hits));
    app::settings::StoredSettings settings;
    settings.tv_metadata_source = app::TvMetadataSource::Tvmaze;
    settings.opensubtitles_api_key = "the-api-key";
    ASSERT_TRUE(app::settings::save(app_, settings).has_value());
  }

  // Runs `body` in the page once the window has the focus and the page's position is known.
  void run(const std::function<void(PageSession&, Screen&, FakeInput&)>& body) {
    auto ran = run_page(app_, runtime_, [&](PageSession& page) {
      Screen screen(page);
      FakeInput input;
      ASSERT_TRUE(input.ok()) << "XTest is not available";
      ASSERT_TRUE(screen.locate());
      ASSERT_TRUE(screen.focused()) << "the window did not get the keyboard's focus";
      body(page, screen, input);
    });
    EXPECT_TRUE(ran) << ran.error();
  }

  // Opens a panel and gives it what it shows when in use: loaded files, and on the Rename panel
  // the naming-scheme editor.
  static void open_in_use(PageSession& page, const Panel& panel) {
    ASSERT_TRUE(page.click(".sidebar-item", panel.tab));
    ASSERT_TRUE(page.wait_for("document.querySelector('[data-panel=\"" + panel.name + "\"]')"));
    if (panel.name == "rename") {
      ASSERT_TRUE(page.click(".load-menu .list-icon-button"));
      ASSERT_TRUE(page.click(".load-menu-popup button", "Select Folder…"));
      ASSERT_TRUE(
          page.wait_for("document.querySelectorAll('.list-card')[0].querySelectorAll('.list-row')."
                        "length === 12"));
      ASSERT_TRUE(page.click(".list-icon-button[title=\"Naming Scheme\"]"));
      ASSERT_TRUE(page.wait_for("document.querySelector('#expression')"));
      ASSERT_TRUE(page.fill("#expression", "{name} renamed"));
      ASSERT_TRUE(page.wait_for(
          "[...document.querySelectorAll('.list-card')[1].querySelectorAll('.list-row-text')]"
          ".every((e) => e.textContent.endsWith(' renamed'))"));
      ASSERT_TRUE(page.eval("document.activeElement?.blur(); return null;"));
    } else if (panel.name == "episodes") {
      ASSERT_TRUE(page.fill("#episodes-series", "The Office"));
      ASSERT_TRUE(page.click("button", "Browse"));
      ASSERT_TRUE(page.wait_for("document.querySelectorAll('.episodes-row').length === 12"))
          << page.value("document.querySelector('[data-panel]').innerText").value_or("?");
    } else if (panel.name == "subtitles") {
      ASSERT_TRUE(page.fill("#subtitles-query", "Show"));
      ASSERT_TRUE(page.click("button", "Search Subtitles"));
      ASSERT_TRUE(
          page.wait_for("document.querySelectorAll('.subtitles-result-row').length === 12"));
    } else if (panel.name == "sfv" || panel.name == "filter" || panel.name == "list") {
      ASSERT_TRUE(page.click("[data-panel] .action-button", "Load Files…"));
      if (panel.name == "sfv") {
        ASSERT_TRUE(page.wait_for(
            "document.querySelector('.sfv-actions .action-button.primary:not(:disabled)')"));
        ASSERT_TRUE(page.click(".sfv-actions .action-button.primary"));
      }
      ASSERT_TRUE(page.wait_for(
          "document.querySelectorAll('.sfv-row, .filter-row, .list-row').length === 12"));
    }
  }

  // Runs `body` on the page with the program's own file dialogs, not the test's stand-ins,
  // belonging to the window as the shell's own do, and shuts them down after.
  void with_own_dialogs(const std::function<void(PageSession&, Screen&, FakeInput&)>& body);

  // The services are reached directly, whatever proxy the machine names.
  ScopedEnv env_[8] = {{"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                       {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
                       {"NO_PROXY", nullptr},    {"no_proxy", nullptr}};
  VirtualDisplay display_;
  WindowManager manager_;
  HttpDouble tvmaze_;
  OpensubtitlesDouble subtitles_;
  Sandbox sandbox_;
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_;
  std::vector<fs::path> files_;
};

// Brings every control and result row of the shown panel (and the sidebar) into view the way
// scrolling does, and lists those that still cannot be seen and clicked: outside the window,
// cut off by a box around them, covered, or shown only by scrolling a box that the user cannot
// scroll (one that clips) or by scrolling sideways. Also lists the panel's boxes that are wider
// than their room.
constexpr const char* kUnreachable = R"(
  const panel = document.querySelector('[data-panel]');
  const wanted = [...document.querySelectorAll('.sidebar button'),
    ...panel.querySelectorAll('button, input, select, textarea, a[href], .list-row, .filter-row, .sfv-row, .episodes-row, .subtitles-result-row')];
  const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 30)}"`;
  const problems = [];
  const scrolled = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (p.scrollLeft !== 0 && p !== document.scrollingElement) return `${name(el)} needs ${name(p)} scrolled sideways`;
      if (p.scrollTop !== 0 && s.overflowY === 'hidden') return `${name(el)} is shown only by scrolling the clipping ${name(p)}`;
    }
    return null;
  };
  for (const el of wanted) {
    if (el.getClientRects().length === 0) continue;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const hidden = scrolled(el);
    if (hidden) { problems.push(hidden); continue; }
    const r = el.getBoundingClientRect();
    let [left, top, right, bottom] = [0, 0, innerWidth, innerHeight];
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      left = Math.max(left, b.left + p.clientLeft);
      top = Math.max(top, b.top + p.clientTop);
      right = Math.min(right, b.left + p.clientLeft + p.clientWidth);
      bottom = Math.min(bottom, b.top + p.clientTop + p.clientHeight);
    }
    const within = r.width > 0 && r.height > 0 && r.left >= left - 0.5 && r.right <= right + 0.5 && r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!within) problems.push(`${name(el)} is cut off: ${[r.left, r.top, r.right, r.bottom].map(Math.round)} in ${[left, top, right, bottom].map(Math.round)}`);
    else if (!hit || !(hit === el || el.contains(hit))) problems.push(`${name(el)} is covered by ${hit ? name(hit) : 'nothing'}`);
  }
  for (const box of [panel, ...panel.querySelectorAll('*')]) {
    const s = getComputedStyle(box);
    const scrolls = ['auto', 'scroll'].includes(s.overflowX) || box === panel;
    if (scrolls && box.scrollWidth > box.clientWidth + 1) problems.push(`${name(box)} is ${box.scrollWidth - box.clientWidth} px too wide`);
  }
  for (const box of [panel, ...panel.querySelectorAll('*')]) box.scrollTop = 0;
  return problems;
)";

TEST_F(ReachWindow, EveryControlAndRowOfEveryPanelIsWithinReachAtEverySize) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{720, 480}, {900, 600}, {1100, 720}, {1280, 960}};
  run([&](PageSession& page, Screen& screen, FakeInput&) {
    for (const Panel& panel : kPanels) {
      SCOPED_TRACE(panel.tab);
      ASSERT_TRUE(screen.resize(1100, 720));
      open_in_use(page, panel);
      for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(screen.resize(size.width, size.height));
        auto problems = page.eval(kUnreachable);
        ASSERT_TRUE(problems) << problems.error();
        EXPECT_EQ(nlohmann::json::parse(*problems), nlohmann::json::array());
      }
    }
  });
}

TEST_F(ReachWindow, TheNamingSchemeEditorLeavesTheListsAndItsOwnButtonInView) {
  run([&](PageSession& page, Screen& screen, FakeInput& input) {
    ASSERT_TRUE(screen.resize(1100, 720));
    ASSERT_TRUE(page.click(".load-menu .list-icon-button"));
    ASSERT_TRUE(page.click(".load-menu-popup button", "Select Folder…"));
    ASSERT_TRUE(page.wait_for(
        "document.querySelectorAll('.list-card')[0].querySelectorAll('.list-row').length === 12"));
    const std::string button =
        "document.querySelector('.list-icon-button[title=\"Naming Scheme\"]')";

    // Opened and closed again with the real pointer: the button stays where it can be clicked.
    screen.click(input, button);
    ASSERT_TRUE(page.wait_for("document.querySelector('.format-editor')", std::chrono::seconds(5)))
        << "the click did not open the editor";
    ASSERT_TRUE(screen.painted());
    const Rect b = screen.rect(button);
    EXPECT_GE(b.top, 0);
    EXPECT_LE(b.bottom(), 720);
    EXPECT_EQ(page.value("(() => { const b = " + button +
                         ".getBoundingClientRect(); const hit = document.elementFromPoint(b.left + "
                         "b.width / 2, "
                         "b.top + b.height / 2); return !!hit && " +
                         button + ".contains(hit); })()")
                  .value_or(false),
              true)
        << "something covers the Naming Scheme button";
    // At least five whole rows of each list in view.
    auto whole_rows =
        page.value(R"([...document.querySelectorAll('.list-card-body')].map((body) => {
        const b = body.getBoundingClientRect();
        return [...body.querySelectorAll('.list-row')].filter((row) => {
          const r = row.getBoundingClientRect();
          return r.top >= b.top && r.bottom <= b.bottom;
        }).length; }))");
    ASSERT_TRUE(whole_rows);
    ASSERT_EQ(whole_rows->size(), 2u);
    for (const auto& rows : *whole_rows) EXPECT_GE(rows.get<int>(), 5);
    // The editor ends inside the window, its field in view, and its hints scroll to the last one.
    const Rect editor = screen.rect("document.querySelector('.format-editor')");
    EXPECT_LE(editor.bottom(), 720);
    EXPECT_LE(screen.rect("document.querySelector('#expression')").bottom(), editor.bottom());
    EXPECT_EQ(page.value(R"((() => {
        const more = document.querySelector('.format-editor-more');
        more.scrollTop = more.scrollHeight;
        const hints = more.querySelectorAll('.format-hint');
        const last = hints[hints.length - 1].getBoundingClientRect();
        return more.scrollTop > 0 && last.bottom <= more.getBoundingClientRect().bottom + 0.5;
      })())")
                  .value_or(false),
              true)
        << "the editor's last hint cannot be scrolled to";

    screen.click(input, button);
    EXPECT_TRUE(page.wait_for("!document.querySelector('.format-editor')", std::chrono::seconds(5)))
        << "the click on the Naming Scheme button did not close the editor";
  });
}

// Keeps a screenshot in the build's screenshot folder, for a look at what a check saw.
void keep_shot(const ScreenPixels& shot, const std::string& name) {
  const fs::path dir = fs::path(OT_BINARY_DIR) / "screenshots";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  (void)shot.save_png((dir / ("window-" + name + ".png")).string());
}

// The focused control's ring: on each of its four sides, just outside it, pixels in the accent
// (looked for at three places along the side, for a side that something crosses). Names the
// sides without them.
std::string missing_ring(const ScreenPixels& shot, const Screen& screen, const Rect& r,
                         Rgb accent) {
  auto ring_at = [&](double x0, double y0, int dx, int dy) {
    for (int step = 1; step <= 6; ++step) {
      const int x = screen.x(x0) + dx * step, y = screen.y(y0) + dy * step;
      if (colour_distance(shot.at(x, y), accent) <= 24) return true;
    }
    return false;
  };
  std::string missing;
  auto side = [&](const char* name, auto&& at) {
    if (!at(0.3) && !at(0.5) && !at(0.7)) missing += std::string(" ") + name;
  };
  side("top", [&](double f) { return ring_at(r.left + r.width * f, r.top, 0, -1); });
  side("bottom", [&](double f) { return ring_at(r.left + r.width * f, r.bottom() - 1, 0, 1); });
  side("left", [&](double f) { return ring_at(r.left, r.top + r.height * f, -1, 0); });
  side("right", [&](double f) { return ring_at(r.right() - 1, r.top + r.height * f, 1, 0); });
  return missing;
}

void pick_theme(PageSession& page, const std::string& id) {
  ASSERT_TRUE(page.click(".sidebar-settings-button"));
  ASSERT_TRUE(page.click(".theme-card[data-theme-id=\"" + id + "\"]"));
  ASSERT_TRUE(page.wait_for("document.documentElement.dataset.theme === '" + id + "' || ('" + id +
                            "' === 'olvane' && !document.documentElement.dataset.theme)"));
  ASSERT_TRUE(page.click(".modal-actions .action-button", "Done"));
}

TEST_F(ReachWindow, TabShowsARingInTheAccentOnEveryControlInEveryTheme) {
  run([&](PageSession& page, Screen& screen, FakeInput& input) {
    // The pointer rests on the header, away from every control.
    input.move(screen.x(600), screen.y(30));
    for (const Theme& theme : kThemes) {
      SCOPED_TRACE(theme.id);
      pick_theme(page, theme.id);
      for (const Panel& panel : kPanels) {
        SCOPED_TRACE(panel.tab);
        open_in_use(page, panel);
        // The controls Tab goes through, in order. The second is given the focus to start from:
        // Shift+Tab goes to the first, then Tab through every one.
        auto count = page.value(R"((() => {
            window.tabOrder = [...document.querySelectorAll('button, input, select, textarea, a[href]')]
              .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
            window.tabOrder[1].focus();
            return window.tabOrder.length; })())");
        ASSERT_TRUE(count && count->get<int>() > 7);
        const int controls = count->get<int>();
        for (int at = 0; at < controls; ++at) {
          input.key(GDK_KEY_Tab, at == 0);
          const std::string el = "window.tabOrder[" + std::to_string(at) + "]";
          // The key reaches the page's process a moment after the X server has it.
          ASSERT_TRUE(page.wait_for("document.activeElement === " + el, std::chrono::seconds(3)))
              << "Tab did not reach control " << at << ": "
              << page.value(el + ".outerHTML.slice(0, 120)").value_or("?") << "; it is on "
              << page.value("document.activeElement?.outerHTML.slice(0, 120)").value_or("?");
          ASSERT_TRUE(screen.painted());
          const Rect r = screen.rect(el);
          const ScreenPixels shot = screen.shot();
          const std::string missing = missing_ring(shot, screen, r, theme.accent);
          if (!missing.empty())
            keep_shot(shot, theme.id + "-" + panel.name + "-" + std::to_string(at));
          EXPECT_EQ(missing, "") << "no ring at" << missing << " of "
                                 << page.value(el + ".outerHTML.slice(0, 120)").value_or("?");
        }
      }
    }
  });
}

// A dialog opened from the keyboard: the focus moves into it, Tab and Shift+Tab go round its
// own controls (each showing its ring), Escape does what its Cancel or Close button does, and
// the focus is back on the control that opened it.
TEST_F(ReachWindow, ADialogHoldsTheKeyboardsFocusUntilEscapeGivesItBack) {
  struct Case {
    std::string tab;
    std::string opener;  // selector
    std::string label;   // the dialog's
  };
  const std::vector<Case> cases = {
      {"Rename", ".rename-actions .action-button.primary", "Confirm Rename"},
      {"Rename", ".list-icon-button[title=\"History\"]", "Rename History"},
      {"Rename", ".list-icon-button[title=\"Presets\"]", "Naming Scheme Presets"},
      {"Rename", ".list-icon-button[title=\"Fetch Data Settings\"]", "Fetch Data Settings"},
      {"Rename", ".sidebar-settings-button", "Settings"},
      {"Subtitles", ".subtitles-settings-button", "Subtitle Settings"},
  };
  run([&](PageSession& page, Screen& screen, FakeInput& input) {
    input.move(screen.x(600), screen.y(30));
    open_in_use(page, kPanels[0]);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_TRUE(page.click(".sidebar-item", c.tab));
      const std::string opener = "document.querySelector('" + c.opener + "')";
      const std::string card =
          "document.querySelector('.modal-card[aria-label=\"" + c.label + "\"]')";
      ASSERT_TRUE(page.eval(opener + ".focus(); return null;"));
      input.key(GDK_KEY_Return);
      ASSERT_TRUE(page.wait_for(card, std::chrono::seconds(5))) << "Enter did not open the dialog";
      ASSERT_TRUE(page.wait_for(
          card + ".contains(document.activeElement) && document.activeElement !== " + card,
          std::chrono::seconds(5)))
          << "the dialog did not take the focus";
      auto count = page.value("(() => { window.dialogOrder = [..." + card +
                              ".querySelectorAll('button, input, select, textarea, a[href]')]"
                              ".filter((el) => !el.disabled && el.getClientRects().length > 0);"
                              " return window.dialogOrder.length; })()");
      ASSERT_TRUE(count && count->get<int>() > 0);
      const int controls = count->get<int>();
      EXPECT_EQ(page.value("document.activeElement === window.dialogOrder[0]").value_or(false),
                true);
      // Once round and back to the first, then Shift+Tab to the last.
      for (int step = 1; step <= controls + 1; ++step) {
        const bool back = step == controls + 1;
        input.key(GDK_KEY_Tab, back);
        const int at = back ? controls - 1 : step % controls;
        const std::string el = "window.dialogOrder[" + std::to_string(at) + "]";
        ASSERT_TRUE(page.wait_for("document.activeElement === " + el, std::chrono::seconds(3)))
            << "after " << step << " Tab presses the focus is on "
            << page.value("document.activeElement?.outerHTML.slice(0, 120)").value_or("?");
        ASSERT_TRUE(screen.painted());
        const ScreenPixels shot = screen.shot();
        const std::string missing = missing_ring(shot, screen, screen.rect(el), 0x55d7a9);
        if (!missing.empty()) keep_shot(shot, "dialog-" + std::to_string(step));
        EXPECT_EQ(missing, "") << "no ring at" << missing << " of "
                               << page.value(el + ".outerHTML.slice(0, 120)").value_or("?");
      }
      input.key(GDK_KEY_Escape);
      ASSERT_TRUE(
          page.wait_for("!document.querySelector('.modal-overlay')", std::chrono::seconds(5)))
          << "Escape did not close the dialog";
      EXPECT_TRUE(page.wait_for("document.activeElement === " + opener, std::chrono::seconds(3)))
          << "the focus went to "
          << page.value("document.activeElement?.outerHTML.slice(0, 120)").value_or("?");
    }
    // Escape was Cancel: nothing was renamed.
    for (const fs::path& file : files_) EXPECT_TRUE(fs::exists(file)) << file;
  });
}

// WCAG's contrast ratio of two colours.
double contrast(Rgb a, Rgb b) {
  auto luminance = [](Rgb c) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double v = ((c >> (16 - 8 * i)) & 0xff) / 255.0;
      sum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ReachWindow, TheSelectedThemesCheckMarkStandsOutFromTheColourStrip) {
  run([&](PageSession& page, Screen& screen, FakeInput&) {
    for (const Theme& theme : kThemes) {
      SCOPED_TRACE(theme.id);
      pick_theme(page, theme.id);
      ASSERT_TRUE(page.click(".sidebar-settings-button"));
      const std::string check = "document.querySelector('.theme-card.selected .theme-card-check')";
      ASSERT_TRUE(page.wait_for(check));
      ASSERT_TRUE(screen.painted());
      const Rect r = screen.rect(check);
      const ScreenPixels shot = screen.shot();
      // The mark's own pixels, and what it is drawn on: the commonest other colour in its box.
      int mark = 0;
      std::map<Rgb, int> around;
      for (int y = screen.y(r.top); y < screen.y(r.bottom()); ++y) {
        for (int x = screen.x(r.left); x < screen.x(r.right()); ++x) {
          const Rgb c = shot.at(x, y);
          if (colour_distance(c, theme.accent) <= 48)
            ++mark;
          else
            ++around[c];
        }
      }
      ASSERT_FALSE(around.empty());
      const Rgb backdrop = std::max_element(around.begin(), around.end(), [](auto& a, auto& b) {
                             return a.second < b.second;
                           })->first;
      keep_shot(shot, "theme-check-" + theme.id);
      EXPECT_GE(mark, 5) << "the mark is not drawn";
      EXPECT_GE(contrast(theme.accent, backdrop), 3.0)
          << "the mark is drawn on " << std::hex << backdrop;
      ASSERT_TRUE(page.click(".modal-actions .action-button", "Done"));
    }
  });
}

TEST_F(ReachWindow, TheSeasonFieldShowsItsValueWithoutTheToolkitsArrowsInEveryTheme) {
  run([&](PageSession& page, Screen& screen, FakeInput&) {
    ASSERT_TRUE(page.click(".sidebar-item", "Episodes"));
    const std::string field = "document.querySelector('#episodes-season')";
    for (const Theme& theme : kThemes) {
      SCOPED_TRACE(theme.id);
      pick_theme(page, theme.id);
      ASSERT_TRUE(page.eval("document.activeElement?.blur(); return null;"));
      ASSERT_TRUE(screen.painted());
      const Rect r = screen.rect(field);
      const ScreenPixels number = screen.shot();
      // The same field as a plain text field draws no arrows: the two must look the same.
      ASSERT_TRUE(page.eval(field + ".type = 'text'; return null;"));
      ASSERT_TRUE(screen.painted());
      const ScreenPixels text = screen.shot();
      ASSERT_TRUE(page.eval(field + ".type = 'number'; return null;"));
      int differ = 0, value = 0;
      for (int y = screen.y(r.top); y < screen.y(r.bottom()); ++y) {
        for (int x = screen.x(r.left); x < screen.x(r.right()); ++x) {
          if (colour_distance(number.at(x, y), text.at(x, y)) > 16) ++differ;
          if (colour_distance(number.at(x, y), theme.text) <= 80) ++value;
        }
      }
      EXPECT_EQ(differ, 0) << "the number field draws something a text field does not";
      EXPECT_GE(value, 3) << "the season's value is not drawn in the theme's text colour";
    }
  });
}

// What the toolkit logs while the test runs: its criticals and warnings.
class ToolkitLog {
 public:
  ToolkitLog() {
    for (const char* domain : kDomains) {
      ids_.push_back(g_log_set_handler(
          domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " +
                                                                    message);
          },
          &lines_));
    }
  }
  ~ToolkitLog() {
    for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  ToolkitLog(const ToolkitLog&) = delete;
  ToolkitLog& operator=(const ToolkitLog&) = delete;
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject"};
  std::vector<guint> ids_;
  std::vector<std::string> lines_;
};

// The file chooser on screen, or null.
GtkWindow* mapped_chooser() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_WINDOW(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

void ReachWindow::with_own_dialogs(
    const std::function<void(PageSession&, Screen&, FakeInput&)>& body) {
  shell::NativeDialogs dialogs;
  struct Handle final : commands::Host {
    Handle(const FakeAppHandle& config, shell::Dialogs& dialogs)
        : config(config), native(dialogs) {}
    [[nodiscard]] tl::expected<fs::path, std::string> config_dir() const override {
      return config.config_dir();
    }
    shell::Dialogs& dialogs() const override { return native; }
    const FakeAppHandle& config;
    shell::Dialogs& native;
  } handle(app_, dialogs);
  auto ran = run_page(handle, runtime_, [&](PageSession& page) {
    Screen screen(page);
    FakeInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(screen.locate());
    ASSERT_TRUE(screen.focused());
    dialogs.set_parent(screen.toplevel());
    body(page, screen, input);
    dialogs.shut_down();
  });
  EXPECT_TRUE(ran) << ran.error();
}

TEST_F(ReachWindow, FileDialogsOpenedByAClickOrAKeyLogNoToolkitWarnings) {
  with_own_dialogs([&](PageSession& page, Screen& screen, FakeInput& input) {
    ToolkitLog log;
    const std::string load = "[...document.querySelectorAll('.filter-toolbar .action-button')][0]";
    struct Way {
      std::string name;
      std::string tab;
      std::function<void()> open;
    };
    const Way ways[] = {
        {"a click on Load Files…", "Filter", [&] { screen.click(input, load); }},
        {"Enter on Load Files…", "Filter",
         [&] {
           (void)page.eval(load + ".focus(); return null;");
           input.key(GDK_KEY_Return);
         }},
        {"a click on the load menu's Select Folder…", "Rename",
         [&] {
           screen.click(input, "document.querySelector('.load-menu .list-icon-button')");
           ASSERT_TRUE(page.wait_for("document.querySelector('.load-menu-popup')"));
           ASSERT_TRUE(screen.painted());
           screen.click(input, "[...document.querySelectorAll('.load-menu-popup button')][1]");
         }},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      ASSERT_TRUE(page.click(".sidebar-item", way.tab));
      ASSERT_TRUE(screen.painted());
      way.open();
      GtkWindow* chooser = nullptr;
      ASSERT_TRUE(pump_until([&] { return (chooser = mapped_chooser()) != nullptr; }))
          << "no file chooser opened";
      pump_until([] { return false; }, std::chrono::milliseconds(300));
      // Cancelled from the keyboard, as its user would.
      ASSERT_TRUE(
          pump_until([&] { return gtk_window_is_active(chooser); }, std::chrono::seconds(5)));
      input.key(GDK_KEY_Escape);
      ASSERT_TRUE(pump_until([&] { return mapped_chooser() == nullptr; }, std::chrono::seconds(5)));
      pump_until([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
  });
}

// Where a widget's centre is on the screen.
std::pair<int, int> screen_centre(GtkWidget* widget, int x = -1, int y = -1) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (x < 0) x = gtk_widget_get_allocated_width(widget) / 2;
  if (y < 0) y = gtk_widget_get_allocated_height(widget) / 2;
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, toplevel, x, y, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
  return {ox + tx, oy + ty};
}

// The file list of a chooser: its one tree view on screen.
GtkTreeView* file_list(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = file_list(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return found;
}

TEST_F(ReachWindow, FileDialogsClosedByTheMouseLogNoToolkitWarnings) {
  with_own_dialogs([&](PageSession& page, Screen& screen, FakeInput& input) {
    ToolkitLog log;
    const std::string load = "[...document.querySelectorAll('.filter-toolbar .action-button')][0]";
    // The chooser's own buttons answer on the button's release, and a double-click on a file
    // answers on the second press: either way the dialog closes while GTK is still handing the
    // event to its widgets.
    struct Way {
      std::string name;
      std::function<void(GtkWindow*)> close;
    };
    const auto button = [&](GtkWindow* chooser, int response) {
      GtkWidget* widget = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
      ASSERT_NE(widget, nullptr);
      const auto [x, y] = screen_centre(widget);
      input.click(x, y);
    };
    const auto first_file = [&](GtkWindow* chooser) -> std::pair<int, int> {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), (sandbox_ / "media").c_str());
      GtkTreeView* list = nullptr;
      EXPECT_TRUE(pump_until(
          [&] {
            list = file_list(GTK_WIDGET(chooser));
            GtkTreeModel* model = list != nullptr ? gtk_tree_view_get_model(list) : nullptr;
            return model != nullptr && gtk_tree_model_iter_n_children(model, nullptr) > 0;
          },
          std::chrono::seconds(5)))
          << "the chooser shows no file of the folder";
      if (list == nullptr) return {0, 0};
      pump_until([] { return false; }, std::chrono::milliseconds(300));
      GtkTreePath* first = gtk_tree_path_new_first();
      GdkRectangle cell;
      gtk_tree_view_get_cell_area(list, first, gtk_tree_view_get_column(list, 0), &cell);
      gtk_tree_path_free(first);
      int wx = 0, wy = 0;
      gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + cell.width / 2,
                                                        cell.y + cell.height / 2, &wx, &wy);
      return screen_centre(GTK_WIDGET(list), wx, wy);
    };
    const Way ways[] = {
        {"a click on Cancel", [&](GtkWindow* chooser) { button(chooser, GTK_RESPONSE_CANCEL); }},
        {"a double-click on a file",
         [&](GtkWindow* chooser) {
           const auto [x, y] = first_file(chooser);
           input.click(x, y);
           input.click(x, y);
         }},
        {"a click on a file, then on Open",
         [&](GtkWindow* chooser) {
           const auto [x, y] = first_file(chooser);
           input.click(x, y);
           button(chooser, GTK_RESPONSE_ACCEPT);
         }},
    };
    ASSERT_TRUE(page.click(".sidebar-item", "Filter"));
    ASSERT_TRUE(screen.painted());
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      screen.click(input, load);
      GtkWindow* chooser = nullptr;
      ASSERT_TRUE(pump_until([&] { return (chooser = mapped_chooser()) != nullptr; }))
          << "no file chooser opened";
      ASSERT_TRUE(
          pump_until([&] { return gtk_window_is_active(chooser); }, std::chrono::seconds(5)));
      pump_until([] { return false; }, std::chrono::milliseconds(300));
      way.close(chooser);
      ASSERT_TRUE(pump_until([&] { return mapped_chooser() == nullptr; }, std::chrono::seconds(5)));
      pump_until([] { return false; }, std::chrono::milliseconds(500));
      EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
  });
}

}  // namespace
}  // namespace ot::test
