// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window mode's log: each failure the bridge catches goes to GLib's structured log under
// the domain "olvane-tamberk", so the journal keeps it and G_MESSAGES_DEBUG shows it on the
// terminal. It is told at the info level: the user has already seen the failure's own text.

#include <span>
#include <string_view>

#include "base/log.h"

namespace ot::window {

inline constexpr const char* kLogDomain = "olvane-tamberk";

class GlibLog final : public base::LogSink {
 public:
  void failure(std::string_view message, std::span<const base::LogField> fields) const override;
};

}  // namespace ot::window
