// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>

namespace ot::cli {
namespace {

// Read and written from the handler: lock-free atomics only.
std::atomic<int> g_first_signal{0};
std::atomic<const char*> g_partial_copy{nullptr};
std::array<std::atomic<const char*>, StopOnSignals::partial_group_size()> g_partial_group{};
// The thread that carries out the plan. A signal may land on any thread of the process (the
// online lookups' runtime has some); the one that ends the run is passed on to this one, so a
// copy's temporary path is never read while that thread changes it.
std::atomic<pid_t> g_run_thread{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Ctrl-C, kill, the terminal closing, Ctrl-\: each would otherwise end the process with a copy
// half written and nothing reported.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kStopSignals.size()> g_old{};
std::array<bool, kStopSignals.size()> g_taken{};

extern "C" void on_stop_signal(int sig) {
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, sig)) return;
  // The second: nothing more is reported. gettid, tgkill, unlink and _exit are safe here.
  if (::gettid() != g_run_thread.load()) {
    ::tgkill(::getpid(), g_run_thread.load(), sig);
    return;
  }
  if (const char* partial = g_partial_copy.load()) ::unlink(partial);
  for (auto& waiting : g_partial_group) {
    if (const char* partial = waiting.load()) ::unlink(partial);
  }
  ::_exit(128 + sig);
}

}  // namespace

StopOnSignals::StopOnSignals() {
  g_run_thread.store(::gettid());
  g_first_signal.store(0);
  g_partial_copy.store(nullptr);
  for (auto& waiting : g_partial_group) waiting.store(nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Calls under way go on once the handler has set the flag; the run looks at it between
  // files and between the pieces of a copy.
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    g_taken[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &g_old[i]) != 0) continue;
    // A signal the caller set to be ignored stays ignored: under nohup, or started in the
    // background by a shell, the run is meant to outlive the terminal and its keys.
    if (g_old[i].sa_handler == SIG_IGN) continue;
    g_taken[i] = ::sigaction(kStopSignals[i], &sa, nullptr) == 0;
  }
}

StopOnSignals::~StopOnSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (g_taken[i]) ::sigaction(kStopSignals[i], &g_old[i], nullptr);
  }
  g_partial_copy.store(nullptr);
  for (auto& waiting : g_partial_group) waiting.store(nullptr);
}

int StopOnSignals::signal() const {
  return g_first_signal.load();
}

std::atomic<const char*>& StopOnSignals::partial_copy() {
  return g_partial_copy;
}

std::atomic<const char*>* StopOnSignals::partial_group() {
  return g_partial_group.data();
}

}  // namespace ot::cli
