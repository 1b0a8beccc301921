// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ascii.h"

namespace ot::base {

// Lowers a copy byte by byte, so its length and UTF-8 sequences survive: "É.MKV" gives "É.mkv".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ot::base
