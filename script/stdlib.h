// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the standard library: kinds and conversion, texts, numbers, arrays, maps, output
// and `exit`. Every function checks the size limits before it allocates.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/engine.h"

namespace ot::script::detail {

void register_standard_library(
    std::vector<std::unique_ptr<NativeFunction>>& owned,
    std::map<std::string, std::vector<const NativeFunction*>, std::less<>>& table);

}  // namespace ot::script::detail
