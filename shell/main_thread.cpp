// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace ot::shell {
namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
    // Nothing may unwind into GLib; the closures handle their own failures.
  }
  return G_SOURCE_REMOVE;
}

void destroy_closure(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void claim_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Always queued, never run here: g_main_context_invoke would run it on this thread whenever
  // the loop is not running, and widgets must only be touched by the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                  destroy_closure);
}

}  // namespace ot::shell
