// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide script engine of naming templates: the standard set-up with the template
// functions registered ahead of the standard library. Built once, on first use, by whichever
// thread asks first; read-only and shared without locks afterwards.

#include "script/engine.h"

namespace ot::core::format::engine {

[[nodiscard]] const script::Engine& shared();

}  // namespace ot::core::format::engine
