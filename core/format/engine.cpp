// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/format/engine.h"

#include <csignal>

#include "core/format/functions.h"

namespace ot::core::format::engine {

const script::Engine& shared() {
  // Never destroyed: renders may still run on other threads while the process exits.
  static const script::Engine* const instance = [] {
    // `print` to a closed pipe must not kill a run.
    std::signal(SIGPIPE, SIG_IGN);
    auto* e = new script::Engine();
    functions::register_functions(*e);
    return e;
  }();
  return *instance;
}

}  // namespace ot::core::format::engine
