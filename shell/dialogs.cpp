// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/dialogs.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <utility>

#include <gtk/gtk.h>

#include "shell/main_thread.h"

namespace ot::shell {

using Paths = std::vector<std::filesystem::path>;

enum class Kind { OpenFiles, ChooseFolder, SaveFile };

namespace {

struct Request {
  Kind kind;
  std::string file_name;
  std::promise<std::optional<Paths>> answer;
  GtkFileChooserNative* chooser = nullptr;
  bool answered = false;

  void finish(std::optional<Paths> paths) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(paths));
  }
};

}  // namespace

struct NativeDialogs::State {
  std::mutex mutex;
  bool shut_down = false;  // under mutex; once set, nothing more is queued for the main thread
  // Under mutex: calls handed to the main thread and not yet shown. Shutting down answers them,
  // since the loop that would show them may never run again.
  std::list<std::shared_ptr<Request>> queued;
  GtkWindow* parent = nullptr;               // main thread only
  std::list<std::shared_ptr<Request>> open;  // main thread only
};

namespace {

std::optional<Paths> chosen_paths(GtkFileChooser* chooser) {
  Paths paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    // Only files with a local path count: a command can do nothing with a remote location.
    if (gchar* path = g_file_get_path(G_FILE(it->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  if (paths.empty()) return std::nullopt;
  return paths;
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, const Request& request) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.kind == Kind::ChooseFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (request.kind == Kind::SaveFile) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (request.kind == Kind::OpenFiles) gtk_file_chooser_set_select_multiple(fc, TRUE);
  if (request.kind == Kind::SaveFile) {
    gtk_file_chooser_set_current_name(fc, request.file_name.c_str());
    // Replacing a file the user already has must never happen without asking.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return chooser;
}

struct ResponseData {
  std::weak_ptr<NativeDialogs::State> state;
  std::shared_ptr<Request> request;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* rd = static_cast<ResponseData*>(data);
  std::optional<Paths> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  rd->request->finish(std::move(paths));
  if (auto state = rd->state.lock()) state->open.remove(rd->request);
  rd->request->chooser = nullptr;
  g_object_unref(dialog);
}

void free_response_data(gpointer data, GClosure*) {
  delete static_cast<ResponseData*>(data);
}

// Main thread: shows the dialog and answers the request when the user closes it.
void show(const std::shared_ptr<NativeDialogs::State>& state, std::shared_ptr<Request> request) {
  {
    std::lock_guard lock(state->mutex);
    const auto it = std::find(state->queued.begin(), state->queued.end(), request);
    if (it == state->queued.end()) return;  // already answered by the shutdown
    state->queued.erase(it);
    if (state->shut_down) {
      request->finish(std::nullopt);
      return;
    }
  }
  request->chooser = make_chooser(state->parent, *request);
  state->open.push_back(request);
  g_signal_connect_data(request->chooser, "response", G_CALLBACK(on_response),
                        new ResponseData{state, request}, free_response_data, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->chooser));
}

std::optional<Paths> ask(const std::shared_ptr<NativeDialogs::State>& state, Kind kind,
                         std::string file_name) {
  auto request = std::make_shared<Request>();
  request->kind = kind;
  request->file_name = std::move(file_name);
  std::future<std::optional<Paths>> answer = request->answer.get_future();
  if (on_main_thread()) {
    // A caller on the main thread cannot wait for its own loop: run the dialog in a nested one.
    {
      std::lock_guard lock(state->mutex);
      state->queued.push_back(request);
    }
    show(state, request);
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return answer.get();
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->shut_down) return std::nullopt;
    state->queued.push_back(request);
    run_on_main([state, request] { show(state, request); });
  }
  return answer.get();
}

}  // namespace

NativeDialogs::NativeDialogs() : state_(std::make_shared<State>()) {}

NativeDialogs::~NativeDialogs() = default;

std::optional<Paths> NativeDialogs::open_files() {
  return ask(state_, Kind::OpenFiles, {});
}

std::optional<std::filesystem::path> NativeDialogs::choose_folder() {
  auto paths = ask(state_, Kind::ChooseFolder, {});
  if (!paths) return std::nullopt;
  return paths->front();
}

std::optional<std::filesystem::path> NativeDialogs::save_file(const std::string& file_name) {
  auto paths = ask(state_, Kind::SaveFile, file_name);
  if (!paths) return std::nullopt;
  return paths->front();
}

void NativeDialogs::set_parent(GtkWindow* parent) {
  state_->parent = parent;
}

void NativeDialogs::shut_down() {
  std::list<std::shared_ptr<Request>> queued;
  {
    std::lock_guard lock(state_->mutex);
    state_->shut_down = true;
    queued = std::move(state_->queued);
    state_->queued.clear();
  }
  for (const auto& request : queued) request->finish(std::nullopt);
  state_->parent = nullptr;
  auto open = std::move(state_->open);
  state_->open.clear();
  for (const auto& request : open) {
    if (request->chooser != nullptr) {
      // Destroying emits no response: answer here, and the handler data goes with the chooser.
      request->finish(std::nullopt);
      GtkFileChooserNative* chooser = std::exchange(request->chooser, nullptr);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
  }
}

}  // namespace ot::shell
