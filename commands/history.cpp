// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/history.h"

#include <memory>
#include <utility>

#include "base/try.h"
#include "core/history_reader.h"

namespace ot::commands {
namespace {

core::HistoryReader& reader(const Host& app) {
  return app.history_reader([] { return std::make_shared<core::HistoryReader>(); });
}

}  // namespace

namespace history {

tl::expected<std::filesystem::path, std::string> history_path(const Host& app) {
  return app.config_dir().map([](std::filesystem::path dir) { return dir / "history.json"; });
}

core::History load(const Host& app) {
  const auto path = history_path(app);
  return path ? core::load_history_file(*path) : core::History{};
}

tl::expected<void, std::string> save(const Host& app, const core::History& history) {
  return core::save_history_file(OT_TRY(history_path(app)), history);
}

void record_batch(const Host& app, const std::vector<core::RenameResult>& results,
                  core::RenameAction action) {
  if (!core::any_renamed(results)) return;  // not even the folder is made
  const auto path = history_path(app);
  if (!path) return;
  (void)core::record_batch(*path, results, action);
}

}  // namespace history

Answer undo_rename_batch(const Host& app, const std::string& batch_id) {
  // Without a configuration directory the history reads as empty, so no batch is found.
  const auto path = history::history_path(app);
  if (!path) return tl::make_unexpected(std::string(core::kBatchNotInHistory));
  return core::to_json(OT_TRY(core::undo_batch(*path, batch_id)));
}

CompactJson list_rename_history(const Host& app) {
  const auto path = history::history_path(app);
  return {path ? core::listed_history(*path) : "[]"};
}

core::Json list_rename_history_batches(const Host& app) {
  const auto path = history::history_path(app);
  return core::to_json(path ? reader(app).heads(*path) : std::vector<core::HistoryBatchHead>{});
}

WrittenAnswer list_rename_history_entries(const Host& app, std::size_t index,
                                          const std::string& batch_id) {
  const auto path = history::history_path(app);
  if (!path) return tl::make_unexpected(std::string(core::kBatchNotInHistory));
  return CompactJson{core::compact_json(OT_TRY(reader(app).entries(*path, index, batch_id)))};
}

}  // namespace ot::commands
