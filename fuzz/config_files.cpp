// SPDX-License-Identifier: GPL-3.0-or-later
// The settings and presets readers on arbitrary bytes: a record or "unreadable", never a crash;
// whatever reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/presets.h"
#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace app = ot::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = app::settings::parse_file_text(text)) {
    if (app::settings::parse_file_text(app::settings::to_file_text(*s)) != s) std::abort();
  }
  if (auto p = app::presets::parse_file_text(text)) {
    if (app::presets::parse_file_text(app::presets::to_file_text(*p)) != p) std::abort();
  }
  return 0;
}
