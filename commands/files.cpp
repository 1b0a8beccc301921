// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/files.h"

#include "core/files.h"
#include "core/paths.h"

namespace ot::commands {
namespace {

// A throw goes to the dispatcher, which answers these commands [] and logs it.
core::Json expand_texts(const std::vector<std::string>& texts) {
  return core::to_json(core::expand(texts));
}

// Only local file paths count; the dialog may hand back anything else it shows.
std::vector<std::string> local_path_texts(const std::vector<std::filesystem::path>& chosen) {
  std::vector<std::string> texts;
  for (const auto& p : chosen) {
    if (p.is_absolute()) texts.push_back(core::path_text(p));
  }
  return texts;
}

}  // namespace

core::Json expand_dropped_paths(const std::vector<std::string>& paths) {
  return expand_texts(paths);
}

core::Json pick_files(const Host& app) {
  const auto chosen = app.dialogs().open_files();
  if (!chosen) return core::Json::array();
  return expand_texts(local_path_texts(*chosen));
}

core::Json pick_folder(const Host& app) {
  const auto chosen = app.dialogs().choose_folder();
  if (!chosen) return core::Json::array();
  return expand_texts(local_path_texts({*chosen}));
}

}  // namespace ot::commands
