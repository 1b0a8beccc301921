// SPDX-License-Identifier: GPL-3.0-or-later
// The window module's only exported symbol; everything else in the module stays internal to it.
#include <type_traits>

#include "window/module.h"
#include "window/window.h"

extern "C" __attribute__((visibility("default"))) int olvane_tamberk_window_main() {
  ot::window::run();
  return 0;
}

static_assert(std::is_same_v<decltype(olvane_tamberk_window_main), ot::window::Entry>);
