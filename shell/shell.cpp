// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/shell.h"

#include <atomic>
#include <clocale>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/drop.h"
#include "shell/input_order.h"
#include "shell/main_thread.h"

namespace ot::shell {
namespace {

constexpr const char* kScheme = "app";

// The shell's own script world in the page: the page's scripts neither see nor change it.
constexpr const char* kShellWorld = "olvane-shell";
// Counts the key presses the page has taken, from the start of each document, before any of the
// page's own listeners can stop one.
constexpr const char* kKeyCounter =
    "var keysTaken = 0;"
    "addEventListener('keydown', (e) => { if (e.isTrusted) keysTaken++; }, true);";
// How long a click that waits for keys lets the page be before it asks again.
constexpr guint kAskAgainMs = 5;
// The mark on the start page's address when the page is loaded again because its process ended
// (killed for memory, a fault inside the web engine): the page reads it and tells the user why
// its state is gone. The shell says only what happened to the page, never what it was doing.
constexpr const char* kReloadedMark = "?reloaded";

// A text handed to GLib as counted bytes, freed with the text: envelopes and page files run to
// megabytes, and none of them is copied on the way out.
GBytes* bytes_of(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
}

// Answers one call exactly once, on the main thread. A reply that is dropped without an answer
// still answers: the page's promise would otherwise never settle (or, for a script message,
// resolve with undefined).
class OnceReply : public Reply {
 public:
  void ok(std::string compact_json) override { deliver(ok_envelope(std::move(compact_json))); }
  void err(std::string text) override { deliver(err_envelope(text)); }

 protected:
  // Each kind of reply calls this from its destructor, while its own `send` still exists.
  void answer_if_dropped() { deliver(err_envelope("the command ended without an answer")); }
  // Called once, from any thread.
  virtual void send(GBytes* envelope) = 0;

 private:
  void deliver(std::string envelope) {
    if (answered_.exchange(true)) return;
    send(bytes_of(std::move(envelope)));
  }
  std::atomic<bool> answered_{false};
};

// The answer to a script message.
class ScriptReply final : public OnceReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override { answer_if_dropped(); }

 private:
  void send(GBytes* envelope) override {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    // The envelope goes in as counted bytes, not as a C string: jsc_value_new_string runs every
    // text through a UTF-16 buffer first, which costs tens of milliseconds on a long answer.
    run_on_main([reply, context, envelope] {
      JSCValue* value = jsc_value_new_string_from_bytes(context, envelope);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_bytes_unref(envelope);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The answer to a call posted to the bridge's address: the envelope is the response's body.
class RequestReply final : public OnceReply {
 public:
  explicit RequestReply(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~RequestReply() override { answer_if_dropped(); }

 private:
  void send(GBytes* envelope) override {
    WebKitURISchemeRequest* request = request_;
    run_on_main([request, envelope] {
      GInputStream* stream = g_memory_input_stream_new_from_bytes(envelope);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(envelope)));
      webkit_uri_scheme_response_set_content_type(response, "application/json");
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(envelope);
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
};

// The whole body of a request; WebKit hands it over already in memory.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  constexpr gsize kChunk = 1 << 18;
  for (;;) {
    const std::size_t at = body.size();
    body.resize(at + kChunk);
    gsize got = 0;
    const gboolean read =
        g_input_stream_read_all(stream, body.data() + at, kChunk, &got, nullptr, nullptr);
    body.resize(at + got);
    if (!read || got < kChunk) break;
  }
  g_object_unref(stream);
  return body;
}

std::string script_reference_uri() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return script_reference_file_uri(ec ? std::filesystem::path() : executable);
}

void open_in_browser(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

struct Shell::Impl final : Window {
  CommandHandler handler;
  std::function<void(const std::string&)> opener = open_in_browser;
  std::function<void(Window&)> created_hook;
  NativeDialogs dialogs;
  bool dialogs_registered = false;
  AppContext context;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkPixbuf* icon = nullptr;

  std::vector<std::string> served_paths;

  // Input for the window, kept in the order it was made (input_order.h).
  using Order = InputOrder<GdkEvent*>;
  Order order{[](GdkEvent* const& event) { return gdk_event_copy(event); },
              [](GdkEvent*&& event) {
                gtk_main_do_event(event);
                gdk_event_free(event);
              },
              [](GdkEvent*&& event) { gdk_event_free(event); }};
  GCancellable* asking = nullptr;
  guint ask_again = 0;

  // A drag of files from another program, from its first motion to its drop or leave.
  bool file_drag = false;
  bool entered = false;   // the page has had its "enter"
  bool dropping = false;  // the drop's data is on its way
  guint pending_leave = 0;
  double drag_x = 0, drag_y = 0;

  // --- Window, for tests and benchmarks -------------------------------------------------------

  void run_script(const std::string& body, Done done) override {
    auto* data = new Done(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          std::unique_ptr<Done> done(static_cast<Done*>(user));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            std::string text = error != nullptr ? error->message : "the script failed";
            g_clear_error(&error);
            (*done)(tl::make_unexpected(std::move(text)));
            return;
          }
          std::string json = "null";
          if (!jsc_value_is_undefined(value)) {
            if (char* text = jsc_value_to_json(value, 0)) {
              json = text;
              g_free(text);
            }
          }
          g_object_unref(value);
          (*done)(std::move(json));
        },
        data);
  }

  void snapshot_png(const std::string& path, Done done) override {
    struct Data {
      std::string path;
      Done done;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          std::unique_ptr<Data> data(static_cast<Data*>(user));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            std::string text = error != nullptr ? error->message : "no snapshot";
            g_clear_error(&error);
            data->done(tl::make_unexpected(std::move(text)));
            return;
          }
          const cairo_status_t status = cairo_surface_write_to_png(surface, data->path.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            data->done(tl::make_unexpected(std::string(cairo_status_to_string(status))));
          } else {
            data->done(data->path);
          }
        },
        new Data{path, std::move(done)});
  }

  void resize(int width, int height) override {
    gtk_window_resize(GTK_WINDOW(window), width, height);
  }

  void size(int& width, int& height) const override {
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  }

  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window));
    return t != nullptr ? t : "";
  }

  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(view);
    return u != nullptr ? u : "";
  }

  void deliver_drop(const std::string& kind, const std::vector<std::string>& paths, double x,
                    double y) override {
    const std::string script = drop_event_script(kind, paths, x, y);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void click(double x, double y) override {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* target = gtk_widget_get_window(widget);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    gint ox = 0, oy = 0;
    gdk_window_get_origin(target, &ox, &oy);
    for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(target));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = ox + x;
        event->motion.y_root = oy + y;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = ox + x;
        event->button.y_root = oy + y;
        event->button.button = 1;
        if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
      }
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  std::vector<std::string> served() const override { return served_paths; }

  void close() override { gtk_window_close(GTK_WINDOW(window)); }

  // --- The page files ---------------------------------------------------------------------------

  static void serve(WebKitURISchemeRequest* request, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    auto fail = [request](const char* text) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri != nullptr && is_bridge_call_uri(uri)) return self->take_call(request);
    if (uri == nullptr || !is_page_uri(uri)) return fail("the window serves only its own page");
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageFile* file = find_page_file(self->context.assets, path != nullptr ? path : "");
    if (file == nullptr) return fail("no such page file");
    self->served_paths.emplace_back(file->path);
    auto bytes = decode_page_file(*file);
    if (!bytes) return fail(bytes.error().c_str());
    GBytes* data = bytes_of(std::move(*bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    const std::string type(file->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }

  // --- The command bridge -----------------------------------------------------------------------

  // Both ways a call arrives end here: the JSON text of {"cmd", "args"} and the reply to answer.
  void dispatch(std::string_view text, const std::shared_ptr<OnceReply>& answer) {
    try {
      // Only the page this window serves may call commands; the view never shows another one,
      // but the check keeps that true whatever a later change to navigation does.
      const char* current = webkit_web_view_get_uri(view);
      if (current == nullptr || !is_page_uri(current)) {
        answer->err("commands are only accepted from the application's own page");
        return;
      }
      auto call = parse_bridge_message(text);
      if (!call) {
        answer->err(call.error());
        return;
      }
      Invocation invocation{std::move(call->cmd), std::move(call->args), answer};
      if (!handler || !handler(invocation)) {
        answer->err(unknown_command_text(invocation.name));
      }
    } catch (const std::exception& e) {
      answer->err(std::string("the command failed unexpectedly: ") + e.what());
    } catch (...) {
      answer->err("the command failed unexpectedly");
    }
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    // The page sends its call as one JSON text: a single string crosses from the page far
    // faster than an object graph. An object is read too.
    std::unique_ptr<char, decltype(&g_free)> text(
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0),
        g_free);
    self->dispatch(text ? std::string_view(text.get()) : "null", answer);
    return TRUE;
  }

  // A call posted as the body of a request to the bridge's address, from this window's view.
  void take_call(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (webkit_uri_scheme_request_get_web_view(request) != view || method == nullptr ||
        std::string_view(method) != "POST") {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                          "commands are posted, from the window's own page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::string body = read_body(request);
    dispatch(body, std::make_shared<RequestReply>(request));
  }

  // --- Navigation -------------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Nothing is ever downloaded or handed to another program from inside the view.
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    switch (classify_navigation(target)) {
      case Navigation::Allow:
        // The one window shows the page; a request for a second one is refused.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      case Navigation::OpenOutside:
        webkit_policy_decision_ignore(decision);
        // Only what the user asked for by a click opens a browser window.
        if (webkit_navigation_action_is_user_gesture(action) && self->opener) {
          self->opener(is_script_reference_uri(target) ? script_reference_uri() : target);
        }
        return TRUE;
      case Navigation::Refuse:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return TRUE;
  }

  // --- Native file drops ------------------------------------------------------------------------

  static bool offers_files(GtkWidget* widget, GdkDragContext* drag) {
    // The page's own drags (text, images) stay WebKit's; files from anywhere else are ours.
    GtkWidget* source = gtk_drag_get_source_widget(drag);
    if (source != nullptr && gtk_widget_get_toplevel(source) == gtk_widget_get_toplevel(widget)) {
      return false;
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    const GdkAtom found = gtk_drag_dest_find_target(widget, drag, targets);
    gtk_target_list_unref(targets);
    return found != GDK_NONE;
  }

  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                 guint time, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->file_drag && !offers_files(widget, drag)) return FALSE;
    self->cancel_pending_leave();
    self->drag_x = x;
    self->drag_y = y;
    if (!self->file_drag) {
      self->file_drag = true;
      self->entered = false;
      self->dropping = false;
      gtk_drag_get_data(widget, drag, uri_list_atom(), time);  // "enter" carries the paths
    } else if (self->entered) {
      self->deliver_drop("over", {}, x, y);
    }
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->file_drag) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends a leave just before a drop; only a leave that no drop follows is one.
    if (self->pending_leave == 0) {
      self->pending_leave = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            impl->pending_leave = 0;
            impl->end_file_drag(true);
            return G_SOURCE_REMOVE;
          },
          self);
    }
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                               gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->file_drag) return FALSE;
    self->cancel_pending_leave();
    self->dropping = true;
    self->drag_x = x;
    self->drag_y = y;
    gtk_drag_get_data(widget, drag, uri_list_atom(), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->file_drag) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
      for (gchar** it = list; *it != nullptr; ++it) uris.emplace_back(*it);
      g_strfreev(list);
    }
    const std::vector<std::string> paths = paths_from_uri_list(uris);
    if (self->dropping) {
      if (!self->entered) self->deliver_drop("enter", paths, x, y);
      self->deliver_drop("drop", paths, x, y);
      gtk_drag_finish(drag, !paths.empty(), FALSE, time);
      self->end_file_drag(false);
    } else if (!self->entered) {
      self->entered = true;
      self->deliver_drop("enter", paths, self->drag_x, self->drag_y);
    }
  }

  void cancel_pending_leave() {
    if (pending_leave != 0) {
      g_source_remove(pending_leave);
      pending_leave = 0;
    }
  }

  void end_file_drag(bool left) {
    if (left && entered) deliver_drop("leave", {}, 0, 0);
    file_drag = entered = dropping = false;
  }

  // --- Keys before clicks -----------------------------------------------------------------------

  // What an event from the display is to the order of input, when it is input for this window.
  std::optional<Order::Kind> input_kind(const GdkEvent* event) const {
    Order::Kind kind;
    switch (event->type) {
      case GDK_KEY_PRESS:
        kind = Order::Kind::KeyPress;
        break;
      case GDK_BUTTON_PRESS:
      case GDK_TOUCH_BEGIN:
        kind = Order::Kind::Press;
        break;
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
      case GDK_KEY_RELEASE:
      case GDK_MOTION_NOTIFY:
      case GDK_SCROLL:
      case GDK_TOUCH_UPDATE:
      case GDK_TOUCH_END:
      case GDK_TOUCH_CANCEL:
        kind = Order::Kind::Other;
        break;
      default:
        return std::nullopt;  // drawing, focus, crossing: nothing to keep in order
    }
    if (window == nullptr || event->any.window == nullptr ||
        gdk_window_get_toplevel(event->any.window) != gtk_widget_get_window(window)) {
      return std::nullopt;
    }
    return kind;
  }

  // Every event from the display passes here before GTK has it. WebKit hands on a key the page
  // did not use by giving it to GTK again, not through here, so each key is counted once.
  static void on_display_event(GdkEvent* event, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const auto kind = self->input_kind(event);
    if (!kind) {
      gtk_main_do_event(event);
      return;
    }
    switch (self->order.arrived(*kind, event, Order::Clock::now())) {
      case Order::Route::Pass:
        gtk_main_do_event(event);
        break;
      case Order::Route::Held:
        break;
      case Order::Route::HeldAndAsk:
        self->ask_keys_taken();
        break;
    }
  }

  void ask_keys_taken() {
    webkit_web_view_evaluate_javascript(view, "keysTaken", -1, kShellWorld, nullptr, asking,
                                        &Impl::on_keys_taken, this);
  }

  static void on_keys_taken(GObject* source, GAsyncResult* result, gpointer user) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);  // the window is gone, and `user` with it
      return;
    }
    g_clear_error(&error);
    std::int64_t taken = -1;
    if (value != nullptr) {
      if (jsc_value_is_number(value)) {
        taken = static_cast<std::int64_t>(jsc_value_to_double(value));
      }
      g_object_unref(value);
    }
    auto* self = static_cast<Impl*>(user);
    if (!self->order.answered(taken, Order::Clock::now())) return;
    self->ask_again = g_timeout_add(
        kAskAgainMs,
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);
          impl->ask_again = 0;
          impl->ask_keys_taken();
          return G_SOURCE_REMOVE;
        },
        self);
  }

  void stop_keeping_order() {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
    if (asking != nullptr) {
      g_cancellable_cancel(asking);
      g_clear_object(&asking);
    }
    if (ask_again != 0) {
      g_source_remove(ask_again);
      ask_again = 0;
    }
    order.clear();
  }

  // --- Window life ------------------------------------------------------------------------------

  std::string start_uri() const {
    return std::string(kPageOrigin) + "/" +
           (context.window.page.empty() ? "index.html" : context.window.page);
  }

  // The view's web process ended (the out-of-memory killer, a fault inside the web engine): the
  // window would show its last frame for good and take no input. A new process is started by
  // loading the page again. Calls the old page made still run in the back end; their replies go to
  // a process that is gone, and WebKit drops them.
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (self->window == nullptr) return;  // the window is closing
    const std::string again = self->start_uri() + kReloadedMark;
    webkit_web_view_load_uri(view, again.c_str());
  }

  static void on_destroy(GtkWidget*, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    self->stop_keeping_order();
    self->cancel_pending_leave();
    self->dialogs.shut_down();
    self->window = nullptr;
    gtk_main_quit();
  }

  tl::expected<void, std::string> open();
};

tl::expected<void, std::string> Shell::Impl::open() {
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler_name(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, handler_name.c_str(), nullptr)) {
    g_object_unref(content);
    g_object_unref(web_context);
    return tl::make_unexpected(std::string("couldn't register the command bridge"));
  }
  const std::string signal = "script-message-with-reply-received::" + handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Impl::on_message), this);
  WebKitUserScript* counter = webkit_user_script_new_for_world(
      kKeyCounter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, counter);
  webkit_user_script_unref(counter);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_ended), this);
  if (context.window.file_drop) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), this);
  }

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, context.window.title.c_str());
  gtk_window_set_default_size(win, context.window.width, context.window.height);
  gtk_window_set_resizable(win, context.window.resizable ? TRUE : FALSE);
  GdkGeometry geometry{};
  geometry.min_width = context.window.min_width;
  geometry.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  const WindowIcon& pixels = context.icon;
  if (pixels.width > 0 && pixels.height > 0 &&
      pixels.rgba.size() == static_cast<std::size_t>(pixels.width) * pixels.height * 4) {
    icon = gdk_pixbuf_new_from_data(pixels.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, pixels.width,
                                    pixels.height, pixels.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
  dialogs.set_parent(win);

  webkit_web_view_load_uri(view, start_uri().c_str());
  gtk_widget_show_all(window);
  asking = g_cancellable_new();
  gdk_event_handler_set(&Impl::on_display_event, this, nullptr);
  if (created_hook) created_hook(*this);
  return {};
}

Shell::Shell() : impl_(std::make_unique<Impl>()) {}

Shell::~Shell() {
  if (impl_->icon != nullptr) g_object_unref(impl_->icon);
}

void Shell::register_dialogs() {
  impl_->dialogs_registered = true;
}

Dialogs& Shell::dialogs() {
  return impl_->dialogs;
}

void Shell::set_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
}

void Shell::set_link_opener(std::function<void(const std::string&)> opener) {
  impl_->opener = std::move(opener);
}

void Shell::on_window_created(std::function<void(Window&)> hook) {
  impl_->created_hook = std::move(hook);
}

tl::expected<void, std::string> Shell::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return tl::make_unexpected(std::string("couldn't open the display"));
  }
  // GTK takes the user's locale for its texts; numbers are read and written the same everywhere.
  std::setlocale(LC_NUMERIC, "C");
  claim_main_thread();
  // Both halves of the X11 class and the Wayland application id are the executable's name, the
  // name the desktop entry's StartupWMClass gives, so the desktop shows the entry's icon for it.
  g_set_prgname("olvane-tamberk");
  gdk_set_program_class("olvane-tamberk");
  g_set_application_name(context.product_name.c_str());
  impl_->context = std::move(context);
  if (!impl_->dialogs_registered) impl_->dialogs.shut_down();
  if (auto opened = impl_->open(); !opened) return opened;
  gtk_main();
  return {};
}

}  // namespace ot::shell
