// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ASCII case for protocol words, option values and file-name tags: only A to Z change, so no
// locale and no other byte can make two different words equal.

#include <string>
#include <string_view>

namespace ot::base {

[[nodiscard]] std::string ascii_lower(std::string_view s);

}  // namespace ot::base
