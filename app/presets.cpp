// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/presets.h"

#include <array>
#include <mutex>

#include "app/config_file.h"
#include "base/try.h"
#include "core/guarded_update.h"

namespace ot::app {
namespace presets {
namespace {

// Keeps the presets record in a JSON file that is read and rewritten whole. load finds the path,
// and load_record hands the file's text to parse_file_text. update gives core::guarded_update the
// lock, load_record, the caller's change and save_record, which writes what to_file_text returns.
constexpr std::string_view kFileName = "presets.json";
constexpr std::array<std::string_view, 1> kUniqueKeys{"slots"};

// This process's lock for the file, around every load-change-save (core::guarded_update).
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// An existing file that does not read is kept aside before the save, not lost.
core::Loaded<StoredPresets> load_record(const std::filesystem::path& path) {
  return config_file::read_record(path,
                                  [](std::string_view text) { return parse_file_text(text); });
}

StoredPresets load_from(const std::filesystem::path& path) {
  return load_record(path).record;
}

tl::expected<void, std::string> save_record(const std::filesystem::path& path,
                                            const StoredPresets& presets, bool unreadable) {
  return config_file::replace(path, to_file_text(presets), unreadable, /*private_to_owner=*/false);
}

}  // namespace

// Neither update nor parse_file_text calls this, so a name goes into the map unchecked unless the
// caller tests it first. "7" passes; "0", "10" and an empty text do not.
bool is_valid_slot(std::string_view slot) {
  return slot.size() == 1 && slot[0] >= '1' && slot[0] <= '9';
}

tl::expected<std::filesystem::path, std::string> presets_path(const AppHandle& app) {
  auto dir = OT_TRY(app.config_dir());
  return dir / std::string(kFileName);
}

StoredPresets load(const AppHandle& app) {
  const auto path = presets_path(app);
  if (!path) return {};
  return load_from(*path);
}

tl::expected<void, std::string> update(const AppHandle& app,
                                       const std::function<void(StoredPresets&)>& change) {
  const auto path = OT_TRY(presets_path(app));
  return core::guarded_update(
      file_mutex(), path, load_record,
      [&](StoredPresets& presets) -> tl::expected<void, std::string> {
        // Runs with file_mutex held, and std::mutex is not recursive, so `change` must not call
        // update itself.
        change(presets);
        return {};
      },
      save_record);
}

std::string to_file_text(const StoredPresets& presets) {
  // An explicit object, so an empty record is written with "slots" as {}; a default Json is null,
  // which parse_file_text refuses.
  core::Json slots = core::Json::object();
  for (const auto& [slot, scheme] : presets.slots) slots[slot] = scheme;
  core::Json out = core::Json::object();
  out["slots"] = std::move(slots);
  return core::json::to_pretty(out);
}

std::optional<StoredPresets> parse_file_text(std::string_view text) {
  // A slot named twice keeps its later scheme (the parser overwrites); `slots` twice is refused.
  const auto object = config_file::parse_object(text, kUniqueKeys);
  if (!object) return std::nullopt;
  StoredPresets out;
  const auto it = object->find("slots");
  // Without "slots" the file still counts as readable and holds no presets.
  if (it == object->end()) return out;
  if (!it->is_object()) return std::nullopt;
  for (const auto& [slot, scheme] : it->items()) {
    // One scheme of another kind, as in {"slots": {"1": 5}}, makes the whole file unreadable; the
    // slot is not dropped on its own.
    if (!scheme.is_string()) return std::nullopt;
    out.slots[slot] = scheme.get<std::string>();
  }
  return out;
}

}  // namespace presets
}  // namespace ot::app
