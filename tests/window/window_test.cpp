// SPDX-License-Identifier: GPL-3.0-or-later
// The window shell in a private X server: the configured window, the embedded page, the command
// bridge, navigation, drops and the native dialogs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "gui_support.h"
#include "screen_support.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "support/sandbox.h"
#include "window/app_config.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  // Opens the real window configuration with the embedded page, runs `body` inside the event
  // loop once the page is shown, then closes the window. Returns once the loop has ended.
  void run_window(std::function<void(shell::Window&)> body) {
    ASSERT_TRUE(display_.ok()) << "Xvfb could not be started";
    body_ = std::move(body);
    shell_.on_window_created([this](shell::Window& window) {
      window_ = &window;
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<WindowTest*>(data);
            if (wait_for_page(*self->window_)) {
              self->body_(*self->window_);
            } else {
              ADD_FAILURE() << "the page did not appear";
            }
            self->window_->close();
            return G_SOURCE_REMOVE;
          },
          this);
    });
    auto ran = shell_.run(window::run_inner(shell::page_assets()));
    EXPECT_TRUE(ran) << ran.error();
  }

  void SetUp() override {
    shell_.register_dialogs();
    shell_.set_link_opener([this](const std::string& uri) {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
    });
    shell_.set_handler([this](shell::Invocation& call) { return handle(call); });
  }

  // A stand-in for the application's dispatcher.
  bool handle(shell::Invocation& call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call.name);
    }
    if (call.name == "get_theme") {
      call.reply->ok("\"ocean\"");
    } else if (call.name == "echo") {
      call.reply->ok(call.args.dump());
    } else if (call.name == "fail") {
      call.reply->err("it failed: badly");
    } else if (call.name == "later") {
      // Answered from another thread: the shell carries it to the main thread.
      std::thread([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply->ok("42");
      }).detach();
    } else if (call.name == "forget") {
      // The reply is dropped unanswered; the page must still get an answer.
    } else if (call.name == "explode") {
      throw std::runtime_error("boom");
    } else {
      return false;
    }
    return true;
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  static fs::path screenshot_dir() {
    fs::path dir = fs::path(OT_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
  }

  VirtualDisplay display_;
  shell::Shell shell_;
  shell::Window* window_ = nullptr;
  std::function<void(shell::Window&)> body_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_;
};

TEST_F(WindowTest, OpensTheConfiguredWindowWithTheEmbeddedPage) {
  run_window([&](shell::Window& w) {
    EXPECT_EQ(w.title(), "Olvane Tamberk");
    int width = 0, height = 0;
    w.size(width, height);
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(w.uri(), "app://localhost/index.html");

    // The page's own start-up call went through the real bridge and its answer was applied.
    ASSERT_TRUE(pump_until([&] {
      auto theme = run_script(w, "return document.documentElement.dataset.theme ?? null");
      return theme && *theme == "\"ocean\"";
    })) << "the stored theme was not applied";
    auto frame = run_script(w, R"(
      return {
        title: document.title,
        heading: document.querySelector('.header h1')?.textContent,
        tabs: [...document.querySelectorAll('.sidebar-item')].map(b => b.textContent),
        stylesheet: getComputedStyle(document.querySelector('.sidebar')).width,
      };)");
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(
        nlohmann::json::parse(*frame),
        nlohmann::json::parse(
            R"({"title":"Olvane Tamberk","heading":"Rename",)"
            R"("tabs":["Rename","Episodes","Subtitles","SFV","Filter","List"],"stylesheet":"158px"})"));

    const fs::path png = screenshot_dir() / "window.png";
    std::optional<tl::expected<std::string, std::string>> shot;
    w.snapshot_png(png.string(), [&](tl::expected<std::string, std::string> r) { shot = r; });
    ASSERT_TRUE(pump_until([&] { return shot.has_value(); }));
    ASSERT_TRUE(*shot) << shot->error();
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 1100);
    EXPECT_EQ(cairo_image_surface_get_height(image), 720);
    // The selected tab's accent bar is drawn in the ocean theme's cyan (#5aa9ff).
    cairo_surface_flush(image);
    const auto* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    bool accent = false;
    for (int y = 60; y < 200 && !accent; ++y) {
      for (int x = 0; x < 40 && !accent; ++x) {
        const std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        accent = (px & 0xffffff) == 0x5aa9ff;
      }
    }
    cairo_surface_destroy(image);
    EXPECT_TRUE(accent) << "no accent bar in " << png;
  });
}

TEST_F(WindowTest, CannotBeMadeSmallerThanItsMinimum) {
  run_window([&](shell::Window& w) {
    w.resize(400, 300);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    int width = 0, height = 0;
    w.size(width, height);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480);
    w.resize(900, 600);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    w.size(width, height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
  });
}

TEST_F(WindowTest, BridgeAnswersEveryCallWithOneEnvelope) {
  struct Case {
    std::string_view name;
    std::string_view message;  // what the page posts
    std::string_view answer;   // the envelope it gets back
  };
  const Case cases[] = {
      {"echo, as the page posts it",
       R"(JSON.stringify({cmd: 'echo', args: {a: [1, 'é'], b: null}}))",
       R"({"ok":{"a":[1,"é"],"b":null}})"},
      {"echo as an object", R"({cmd: 'echo', args: {a: [1, 'é'], b: null}})",
       R"({"ok":{"a":[1,"é"],"b":null}})"},
      {"echo beyond the basic plane",
       R"(JSON.stringify({cmd: 'echo', args: {t: '😀 \u2028 \u0000'}}))",
       R"({"ok":{"t":"😀 \u2028 \u0000"}})"},
      {"not JSON", R"('{cmd')", R"({"err":"the page sent a malformed command call"})"},
      {"failure text", R"({cmd: 'fail', args: {}})", R"({"err":"it failed: badly"})"},
      {"answer from a worker", R"({cmd: 'later', args: {}})", R"({"ok":42})"},
      {"dropped reply", R"({cmd: 'forget', args: {}})",
       R"({"err":"the command ended without an answer"})"},
      {"throwing handler", R"({cmd: 'explode', args: {}})",
       R"({"err":"the command failed unexpectedly: boom"})"},
      {"unknown command", R"({cmd: 'no_such_command', args: {}})",
       R"({"err":"unknown command `no_such_command`"})"},
      {"no command name", R"({args: {}})", R"({"err":"the page sent a malformed command call"})"},
      {"arguments not an object", R"({cmd: 'echo', args: [1]})",
       R"({"err":"the arguments of `echo` are not an object"})"},
  };
  // Each call as a script message, and as the body of a request to the bridge's address (an
  // object posted there is its JSON text, as the page would send it).
  struct Transport {
    std::string_view name;
    std::string_view post;  // a function of the message giving the envelope's text
  };
  const Transport transports[] = {
      {"script message", "(m) => window.webkit.messageHandlers.olvane.postMessage(m)"},
      {"request body",
       "async (m) => (await fetch('app://localhost/bridge', {method: 'POST',"
       " body: typeof m === 'string' ? m : JSON.stringify(m)})).text()"},
  };
  run_window([&](shell::Window& w) {
    for (const Transport& t : transports) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(t.name) + ": " + std::string(c.name));
        auto answer = run_script(
            w, "return await (" + std::string(t.post) + ")(" + std::string(c.message) + ")");
        ASSERT_TRUE(answer) << answer.error();
        // The envelope arrives as one JSON text.
        // Member order does not survive the trip into the page; values must.
        EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(*answer).get<std::string>()),
                  nlohmann::json::parse(c.answer));
      }
    }
    // A long call and its long answer cross as bytes, unchanged.
    auto long_echo = run_script(w, R"(
      const names = Array.from({length: 40000}, (_, i) => '/media/Show/Séason 1/Show.S01E' + i + ' 😀.mkv');
      const r = await fetch('app://localhost/bridge', {method: 'POST', body: JSON.stringify({cmd: 'echo', args: {names}})});
      const envelope = await r.json();
      return [envelope.ok.names.length, JSON.stringify(envelope.ok.names) === JSON.stringify(names)];)");
    ASSERT_TRUE(long_echo) << long_echo.error();
    EXPECT_EQ(nlohmann::json::parse(*long_echo), nlohmann::json::parse("[40000,true]"));
    // The address takes posted calls only: a plain fetch of it, or a visit, is refused.
    auto fetched = run_script(w, R"(
      try { const r = await fetch('app://localhost/bridge'); return r.status; } catch (e) { return 'refused'; })");
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, "\"refused\"");
    ASSERT_TRUE(run_script(w, "location.href = 'app://localhost/bridge'; return null"));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(w.uri(), "app://localhost/index.html");
  });
  // The page's own start-up reads went through the same handler (the frame's and the first
  // panel's).
  const auto seen = calls();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "get_theme"), seen.end());
}

TEST_F(WindowTest, NavigationStaysOnThePageAndClickedLinksGoToTheBrowser) {
  run_window([&](shell::Window& w) {
    for (const char* target : {"https://example.com/", "file:///etc/passwd", "data:text/html,x"}) {
      SCOPED_TRACE(target);
      ASSERT_TRUE(run_script(w, std::string("location.href = '") + target + "'; return null"));
      pump_until([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_EQ(w.uri(), "app://localhost/index.html");
    }
    // A window asked for without a click is not opened anywhere.
    ASSERT_TRUE(
        run_script(w, "window.open('https://example.org/scripted', '_blank'); return null"));
    // A link the user clicks opens in the desktop's browser, not in the window.
    ASSERT_TRUE(run_script(w, R"(
      const a = document.createElement('a');
      a.href = 'https://example.org/help'; a.target = '_blank'; a.rel = 'noreferrer';
      a.textContent = 'help';
      a.style = 'position:fixed;left:0;top:0;width:120px;height:60px;z-index:1000;display:block';
      document.body.append(a);
      return null;)"));
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    w.click(30, 30);
    EXPECT_TRUE(pump_until(
        [&] {
          std::lock_guard lock(mutex_);
          return opened_.size() == 2;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(w.uri(), "app://localhost/index.html");

    // The naming scheme editor's script language link opens the reference installed with the
    // program.
    const auto at = run_script(w, R"(
      document.querySelector('[title="Naming Scheme"]').click();
      await new Promise((ok) => setTimeout(ok, 100));
      const link = document.querySelector('.format-hint a');
      link.scrollIntoView();
      const r = link.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];)");
    ASSERT_TRUE(at) << at.error();
    const auto xy = nlohmann::json::parse(*at);
    w.click(xy.at(0).get<double>(), xy.at(1).get<double>());
    EXPECT_TRUE(pump_until(
        [&] {
          std::lock_guard lock(mutex_);
          return opened_.size() == 3;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(w.uri(), "app://localhost/index.html");
  });
  std::lock_guard lock(mutex_);
  // Local files and data addresses go nowhere; web addresses only to the browser (a location
  // change made through this test harness counts as the user's own, as a click handler's would).
  // The script language link goes to the reference installed beside the program.
  EXPECT_EQ(opened_, (std::vector<std::string>{
                         "https://example.com/", "https://example.org/help",
                         shell::script_reference_file_uri(fs::read_symlink("/proc/self/exe"))}));
}

TEST_F(WindowTest, PageFilesOutsideTheTableAreNotServed) {
  run_window([&](shell::Window& w) {
    auto r = run_script(w, R"(
      const fetched = async (url) => { try { const r = await fetch(url); return r.ok ? await r.text() : r.status; } catch (e) { return 'refused'; } };
      return { missing: await fetched('app://localhost/assets/none.js'),
               page: (await fetched('app://localhost/')).slice(0, 15) };)");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(nlohmann::json::parse(*r),
              nlohmann::json::parse(R"({"missing":"refused","page":"<!doctype html>"})"));
  });
}

TEST_F(WindowTest, DroppedFilesReachThePageAsEvents) {
  run_window([&](shell::Window& w) {
    ASSERT_TRUE(run_script(w, R"(
      window.seen = [];
      window.addEventListener('olvane-drag-drop', (e) => window.seen.push(e.detail));
      return null;)"));
    w.deliver_drop("enter", {"/media/a b.mkv", "/media/ü.mp4"}, 10, 20);
    w.deliver_drop("drop", {"/media/a b.mkv", "/media/ü.mp4"}, 11, 21);
    auto seen = run_script(w, "return window.seen");
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(
        nlohmann::json::parse(*seen),
        nlohmann::json::parse(
            R"([{"type":"enter","paths":["/media/a b.mkv","/media/ü.mp4"],"position":{"x":10,"y":20}},)"
            R"({"type":"drop","paths":["/media/a b.mkv","/media/ü.mp4"],"position":{"x":11,"y":21}}])"));
    // The Rename panel loaded the on-demand web view module for its drop subscription.
    const std::vector<std::string> served = w.served();
    EXPECT_TRUE(std::any_of(served.begin(), served.end(), [](const std::string& p) {
      return p.rfind("/assets/webview-", 0) == 0;
    })) << "the web view module was not loaded";
  });
}

// Drags of the source below that have ended (dropped or given up).
std::atomic<int> drags_ended{0};

// Another program's window offering two files to drag, at the right of the screen.
GtkWidget* file_drag_source() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 1160, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint);
  DataGet offer = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
    const gchar* uris[] = {"file:///media/a%20b.mkv", "file:///media/%C3%BC.mp4",
                           "https://example.com/not-a-file.mkv", nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer), nullptr);
  using DragEnd = void (*)(GtkWidget*, GdkDragContext*);
  DragEnd ended = [](GtkWidget*, GdkDragContext*) { ++drags_ended; };
  g_signal_connect(box, "drag-end", G_CALLBACK(ended), nullptr);

  gtk_widget_show_all(window);
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  return window;
}

TEST_F(WindowTest, FilesDraggedFromAnotherProgramArriveAsDropEvents) {
  run_window([&](shell::Window& w) {
    FakeInput pointer;
    ASSERT_TRUE(pointer.ok()) << "XTest is not available";
    ASSERT_TRUE(run_script(w, R"(
      window.seen = [];
      window.addEventListener('olvane-drag-drop', (e) => window.seen.push(e.detail));
      return null;)"));
    GtkWidget* source = file_drag_source();
    auto kinds = [&] {
      auto seen = run_script(w, "return window.seen.map(e => e.type)");
      return seen ? nlohmann::json::parse(*seen) : nlohmann::json::array();
    };
    auto last_kind = [&] {
      const auto all = kinds();
      return all.empty() ? std::string() : all.back().get<std::string>();
    };

    // Over the page and back out again: enter, then leave, no drop.
    pointer.move(1210, 150);
    pointer.press(true);
    pointer.glide(1210, 150, 500, 400);
    pointer.glide(500, 400, 1210, 150);
    pointer.press(false);
    ASSERT_TRUE(pump_until([&] { return last_kind() == "leave"; }, std::chrono::seconds(5)))
        << kinds().dump();
    auto first = kinds();
    EXPECT_EQ(first.front(), "enter");
    EXPECT_EQ(std::count(first.begin(), first.end(), "drop"), 0);
    ASSERT_TRUE(pump_until([] { return drags_ended == 1; }, std::chrono::seconds(5)));
    // Past the double-click time, so the next press starts a drag of its own.
    pump_until([] { return false; }, std::chrono::milliseconds(800));

    // Dropped on the page: enter with the local paths, moves, then the drop and no leave.
    run_script(w, "window.seen = []; return null");
    pointer.move(1210, 150);
    pointer.press(true);
    pointer.glide(1210, 150, 500, 400);
    pointer.press(false);
    ASSERT_TRUE(pump_until([&] { return last_kind() == "drop"; }, std::chrono::seconds(5)))
        << kinds().dump();
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    auto seen = run_script(w, "return window.seen");
    ASSERT_TRUE(seen);
    const auto events = nlohmann::json::parse(*seen);
    EXPECT_EQ(events.front()["type"], "enter");
    EXPECT_EQ(events.back()["type"], "drop");
    const nlohmann::json paths = {"/media/a b.mkv", "/media/ü.mp4"};
    EXPECT_EQ(events.front()["paths"], paths);
    EXPECT_EQ(events.back()["paths"], paths);
    for (const auto& e : events) EXPECT_NE(e["type"], "leave");
    // The window still shows its page: the drop did not navigate anywhere.
    EXPECT_EQ(w.uri(), "app://localhost/index.html");
    gtk_widget_destroy(source);
  });
}

// The chooser that a dialog call shows, once it is on screen.
GtkFileChooser* wait_for_chooser() {
  GtkFileChooser* found = nullptr;
  pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_FILE_CHOOSER(it->data);
      }
    }
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

TEST_F(WindowTest, DialogsCalledFromAWorkerThreadShowNativeChoosers) {
  Sandbox sandbox;
  const fs::path existing = sandbox.write("list.txt", "old");
  run_window([&](shell::Window&) {
    shell::Dialogs& dialogs = shell_.dialogs();

    // Save: suggested name, asks before replacing; the user accepts the replacement.
    std::optional<std::filesystem::path> saved;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      saved = dialogs.save_file("list.txt");
      done = true;
    });
    GtkFileChooser* chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "list.txt");
    g_free(name);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    gtk_file_chooser_set_current_folder(chooser, sandbox.root().c_str());
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    // Accepting shows the replace question; it is answered with "Replace".
    bool asked = false;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          GList* windows = gtk_window_list_toplevels();
          bool answered = false;
          for (GList* it = windows; it != nullptr; it = it->next) {
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
              *static_cast<bool*>(data) = true;
              gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
              answered = true;
            }
          }
          g_list_free(windows);
          return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &asked);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(asked) << "replacing an existing file was not asked";
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, existing);

    // Open several files and choose a folder: the right kind of chooser; cancel gives nothing.
    struct Kind {
      std::string_view name;
      std::function<bool()> call;  // true when the call answered nothing
      GtkFileChooserAction action;
      bool multiple;
    };
    const Kind kinds[] = {
        {"open files", [&] { return !dialogs.open_files().has_value(); },
         GTK_FILE_CHOOSER_ACTION_OPEN, true},
        {"choose folder", [&] { return !dialogs.choose_folder().has_value(); },
         GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false},
    };
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      std::atomic<bool> cancelled{false}, finished{false};
      std::thread t([&] {
        cancelled = kind.call();
        finished = true;
      });
      GtkFileChooser* c = wait_for_chooser();
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(gtk_file_chooser_get_action(c), kind.action);
      EXPECT_EQ(gtk_file_chooser_get_select_multiple(c) != FALSE, kind.multiple);
      gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL);
      EXPECT_TRUE(pump_until([&] { return finished.load(); }));
      t.join();
      EXPECT_TRUE(cancelled.load());
    }
  });
}

TEST_F(WindowTest, AnOpenDialogKeepsTheWindowUntilItIsAnswered) {
  std::optional<std::vector<std::filesystem::path>> picked{std::vector<std::filesystem::path>{}};
  std::atomic<bool> finished{false};
  std::thread worker;
  bool closed_early = false;
  run_window([&](shell::Window& w) {
    worker = std::thread([&] {
      picked = shell_.dialogs().open_files();
      finished = true;
    });
    GtkFileChooser* chooser = wait_for_chooser();
    ASSERT_NE(chooser, nullptr);
    // The dialog is modal: a close request meanwhile leaves the window (and the waiting
    // command) alone.
    w.close();
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    closed_early = w.title().empty();
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(pump_until([&] { return finished.load(); }));
  });
  worker.join();
  EXPECT_FALSE(closed_early);
  EXPECT_FALSE(picked.has_value());
  // Once the window has gone, a dialog call answers nothing at once instead of waiting.
  std::thread late([&] { EXPECT_FALSE(shell_.dialogs().choose_folder().has_value()); });
  late.join();
}

}  // namespace
}  // namespace ot::test
