// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_signals.h"

#include <signal.h>
#include <unistd.h>

namespace ot::cli {
namespace {

// Read and written from the handler: lock-free atomics only.
std::atomic<int> g_first_signal{0};
std::atomic<const char*> g_partial_copy{nullptr};
// The thread that carries out the plan. A signal may land on any thread of the process (the
// online lookups' runtime has some); the one that ends the run is passed on to this one, so a
// copy's temporary path is never read while that thread changes it.
std::atomic<pid_t> g_run_thread{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

struct sigaction g_old_int {
}, g_old_term{};

extern "C" void on_stop_signal(int sig) {
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, sig)) return;
  // The second: nothing more is reported. gettid, tgkill, unlink and _exit are safe here.
  if (::gettid() != g_run_thread.load()) {
    ::tgkill(::getpid(), g_run_thread.load(), sig);
    return;
  }
  if (const char* partial = g_partial_copy.load()) ::unlink(partial);
  ::_exit(128 + sig);
}

}  // namespace

StopOnSignals::StopOnSignals() {
  g_run_thread.store(::gettid());
  g_first_signal.store(0);
  g_partial_copy.store(nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Calls under way go on once the handler has set the flag; the run looks at it between
  // files and between the pieces of a copy.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &g_old_int);
  ::sigaction(SIGTERM, &sa, &g_old_term);
}

StopOnSignals::~StopOnSignals() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
  g_partial_copy.store(nullptr);
}

int StopOnSignals::signal() const {
  return g_first_signal.load();
}

std::atomic<const char*>& StopOnSignals::partial_copy() {
  return g_partial_copy;
}

}  // namespace ot::cli
