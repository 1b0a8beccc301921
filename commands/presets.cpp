// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/presets.h"

#include "app/presets.h"
#include "core/text.h"

namespace ot::commands {

// Refuses a bad slot before the store is touched, so such a call leaves the stored presets as they
// were. Saving and deleting then edit the slot map inside the update callback, while listing loads
// the store and copies its pairs into a JSON object.
Answer save_preset(const Host& app, const std::string& slot, const std::string& expression) {
  if (!app::presets::is_valid_slot(slot))
    return tl::make_unexpected(std::string(app::presets::kBadSlotText));
  const auto scheme = core::text::trim(expression);
  // Tested after trimming, so "   " is refused like "", and " {n} " is stored as "{n}".
  if (scheme.empty()) return tl::make_unexpected(std::string(app::presets::kEmptySchemeText));
  return null_or_error(app::presets::update(
      app, [&](app::presets::StoredPresets& p) { p.slots[slot] = std::string(scheme); }));
}

core::Json list_presets(const Host& app) {
  core::Json out = core::Json::object();
  for (const auto& [slot, scheme] : app::presets::load(app).slots) out[slot] = scheme;
  return out;
}

Answer delete_preset(const Host& app, const std::string& slot) {
  if (!app::presets::is_valid_slot(slot))
    return tl::make_unexpected(std::string(app::presets::kBadSlotText));
  return null_or_error(
      app::presets::update(app, [&](app::presets::StoredPresets& p) { p.slots.erase(slot); }));
}

}  // namespace ot::commands
