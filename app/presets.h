#pragma once
// Naming-scheme presets: presets.json in the configuration directory, slots "1" to "9".

#include <filesystem>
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

// Replaces the whole file. Errors: the configuration directory's texts, or
// "couldn't write <path>: <system error>".
[[nodiscard]] tl::expected<void, std::string> save(const AppHandle& app,
                                                   const StoredPresets& presets);

[[nodiscard]] std::string to_file_text(const StoredPresets& presets);
[[nodiscard]] std::optional<StoredPresets> parse_file_text(std::string_view text);

}  // namespace presets

// The presets commands of the bridge. The two changing ones check their arguments before they
// touch any file or folder.
[[nodiscard]] Answer save_preset(const AppHandle& app, const std::string& slot,
                                 const std::string& expression);
[[nodiscard]] core::Json list_presets(const AppHandle& app);
[[nodiscard]] Answer delete_preset(const AppHandle& app, const std::string& slot);

}  // namespace ot::app
