// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one entry of the window module, as the executable finds it after loading the module.

namespace ot::window {

// Exported under this name with C linkage; runs the whole window mode and returns its status.
inline constexpr char kEntryName[] = "olvane_tamberk_window_main";
using Entry = int();

}  // namespace ot::window
