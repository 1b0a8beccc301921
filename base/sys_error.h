// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that turns an errno value into the text that messages append:
// the description, " (os error ", the number, ")".

#include <string>

namespace ot::base {

// "No such file or directory (os error 2)". Independent of the locale.
[[nodiscard]] std::string sys_error_text(int errnum);

// sys_error_text(errno), read at the moment of the call.
[[nodiscard]] std::string last_sys_error();

}  // namespace ot::base
