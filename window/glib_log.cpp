// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/glib_log.h"

#include <stdio.h>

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
  // GLib's default writer drops info records unless G_MESSAGES_DEBUG asks for them, and when it
  // keeps one it writes to the journal only if standard error is the journal. Whatever it does
  // not put in the journal goes there directly, so the journal holds each failure exactly once.
  const bool default_writes_journal =
      !g_log_writer_default_would_drop(G_LOG_LEVEL_INFO, kLogDomain) &&
      g_log_writer_is_journald(fileno(stderr));
  g_log_structured_array(G_LOG_LEVEL_INFO, record.data(), record.size());
  if (!default_writes_journal) journal_(G_LOG_LEVEL_INFO, record.data(), record.size(), nullptr);
}

}  // namespace ot::window
