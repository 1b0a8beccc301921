// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/sys_error.h"

#include <cerrno>
#include <cstring>  // strerrordesc_np

#include <fmt/format.h>

namespace ot::base {

std::string sys_error_text(int errnum) {
  // strerrordesc_np is the untranslated text: the user's locale must not change our messages.
  const char* description = strerrordesc_np(errnum);
  if (description == nullptr) {
    return fmt::format("Unknown error {} (os error {})", errnum, errnum);
  }
  return fmt::format("{} (os error {})", description, errnum);
}

std::string last_sys_error() {
  return sys_error_text(errno);
}

}  // namespace ot::base
