// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/glib_log.h"

#include <glib.h>

#include <string>
#include <vector>

namespace ot::window {

void GlibLog::failure(std::string_view message, std::span<const base::LogField> fields) const {
  // The terminal's writer reads the message up to its NUL, whatever length it is given.
  const std::string text(message);
  std::vector<GLogField> record;
  record.reserve(fields.size() + 2);
  record.push_back({"GLIB_DOMAIN", kLogDomain, -1});
  record.push_back({"MESSAGE", text.c_str(), -1});
  for (const auto& f : fields) {
    record.push_back({f.name, f.value.data(), static_cast<gssize>(f.value.size())});
  }
  g_log_structured_array(G_LOG_LEVEL_INFO, record.data(), record.size());
}

}  // namespace ot::window
