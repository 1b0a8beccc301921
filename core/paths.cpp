// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/paths.h"

namespace ot::core {

// Turns native paths into UTF-8 text and text back into paths; bytes repaired on the way out are
// not restored.
std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

tl::expected<std::filesystem::path, std::string> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return tl::make_unexpected(std::string(kNulInPathText));
  }
  return std::filesystem::path(std::string(text));
}

}  // namespace ot::core
