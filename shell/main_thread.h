// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GTK main thread: replies, dialogs and every widget call happen there.

#include <functional>

namespace ot::shell {

// Marks the calling thread as the main thread (the thread that runs the event loop).
void claim_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else from its event loop.
void run_on_main(std::function<void()> fn);

}  // namespace ot::shell
