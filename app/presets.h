// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Naming-scheme presets: presets.json in the configuration directory, slots "1" to "9".

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/app_handle.h"
#include "core/json.h"

namespace ot::app {
namespace presets {

inline constexpr std::string_view kBadSlotText = "Preset slots are the digits 1-9.";
inline constexpr std::string_view kEmptySchemeText =
    "Can't save an empty naming scheme as a preset.";

// Slot to naming scheme. Names read from the file that are not valid slots are kept as they are.
struct StoredPresets {
  std::map<std::string, std::string> slots;

  bool operator==(const StoredPresets&) const = default;
};

// Exactly one of the characters 1 to 9.
[[nodiscard]] bool is_valid_slot(std::string_view slot);

// The presets file in the configuration directory, which is created when missing.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> presets_path(const AppHandle& app);

// Never fails: a missing or unreadable file gives no presets.
[[nodiscard]] StoredPresets load(const AppHandle& app);

// Load, change and replace the whole file under the process-wide lock and the configuration
// folder's. Errors: the configuration directory's texts, or "couldn't write <path>: <system
// error>".
[[nodiscard]] tl::expected<void, std::string> update(
    const AppHandle& app, const std::function<void(StoredPresets&)>& change);

[[nodiscard]] std::string to_file_text(const StoredPresets& presets);
[[nodiscard]] std::optional<StoredPresets> parse_file_text(std::string_view text);

}  // namespace presets
}  // namespace ot::app
