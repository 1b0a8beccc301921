// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bindings: binding name to text, the input of template rendering. Names match exactly and
// case-sensitively; lookups take string views without building a key.

#include <map>
#include <string>

namespace ot::core {

using Bindings = std::map<std::string, std::string, std::less<>>;

}  // namespace ot::core
