// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window mode's log: each failure the bridge catches goes to GLib's structured log under
// the domain "olvane-tamberk". It is told at the info level, since the user has already seen
// the failure's own text: the terminal shows it only when G_MESSAGES_DEBUG names the domain,
// and the journal keeps every one of them whatever that variable says.

#include <glib.h>

#include <span>
#include <string_view>

#include "base/log.h"

namespace ot::window {

inline constexpr const char* kLogDomain = "olvane-tamberk";

class GlibLog final : public base::LogSink {
 public:
  // `journal` writes one record to the system's journal; a machine without one just refuses it.
  using JournalWriter = GLogWriterOutput (*)(GLogLevelFlags, const GLogField*, gsize, gpointer);
  explicit GlibLog(JournalWriter journal = g_log_writer_journald) : journal_(journal) {}

  void failure(std::string_view message, std::span<const base::LogField> fields) const override;

 private:
  JournalWriter journal_;
};

}  // namespace ot::window
