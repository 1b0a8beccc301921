// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/history.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "core/history_reader.h"

namespace ot::commands {
namespace {

core::HistoryReader& reader(const Host& app) {
  return app.history_reader([] { return std::make_shared<core::HistoryReader>(); });
}

// Every history command folds what runs cut short left first; a fold that fails is logged here,
// where the window's commands have their log (the history's own reads drop it).
void fold(const Host& app, const std::filesystem::path& path) {
  if (auto folded = core::fold_left_journals(path); !folded) {
    base::log_failure(app.log(), "couldn't fold a journal left beside the undo history",
                      {{"OT_HISTORY_FILE", path.native()}, {"OT_ERROR", folded.error()}});
  }
}

}  // namespace

namespace history {

tl::expected<std::filesystem::path, std::string> history_path(const Host& app) {
  return app.config_dir().map([](std::filesystem::path dir) { return dir / "history.json"; });
}

core::History load(const Host& app) {
  const auto path = history_path(app);
  if (path) fold(app, *path);
  return path ? core::load_history_file(*path) : core::History{};
}

tl::expected<void, std::string> save(const Host& app, const core::History& history) {
  return core::save_history_file(OT_TRY(history_path(app)), history);
}

namespace {

// The failure of the last recording, until the page has asked for it.
struct LastRecording {
  std::mutex mutex;
  std::optional<std::string> error;
};
LastRecording& last_recording() {
  static LastRecording last;
  return last;
}

}  // namespace

std::vector<core::RenameResult> run_recorded(const Host& app,
                                             const std::vector<core::RenamePlanItem>& items,
                                             core::RenameAction action,
                                             core::ConflictPolicy conflict) {
  const auto path = history_path(app);
  std::vector<core::RenameResult> results;
  tl::expected<void, std::string> recorded;
  if (path) {
    fold(app, *path);
    auto run = core::run_recorded_batch(*path, items, action, conflict);
    results = std::move(run.results);
    recorded = std::move(run.recorded);
  } else {
    results = core::execute_renames(items, action, conflict);
    recorded = tl::make_unexpected(path.error());
  }
  if (!core::any_renamed(results)) return results;  // nothing to record, nothing failed
  auto& last = last_recording();
  const std::lock_guard lock(last.mutex);
  last.error = recorded ? std::nullopt : std::optional(std::move(recorded).error());
  return results;
}

void fold_left_journals(const Host& app) {
  if (const auto path = history_path(app)) fold(app, *path);
}

}  // namespace history

core::Json rename_history_error() {
  auto& last = history::last_recording();
  const std::lock_guard lock(last.mutex);
  core::Json answer = last.error ? core::Json(*last.error) : core::Json(nullptr);
  last.error.reset();
  return answer;
}

Answer undo_rename_batch(const Host& app, const std::string& batch_id) {
  // Without a configuration directory the history reads as empty, so no batch is found.
  const auto path = history::history_path(app);
  if (!path) return tl::make_unexpected(std::string(core::kBatchNotInHistory));
  fold(app, *path);
  // Files that came back while the history could not be saved: told as a recording that failed
  // is, once, to the page that asks next.
  std::string not_saved;
  auto results = OT_TRY(core::undo_batch(*path, batch_id, &not_saved));
  auto& last = history::last_recording();
  const std::lock_guard lock(last.mutex);
  last.error = not_saved.empty() ? std::nullopt : std::optional(std::move(not_saved));
  return core::to_json(results);
}

CompactJson list_rename_history(const Host& app) {
  const auto path = history::history_path(app);
  if (path) fold(app, *path);
  return {path ? core::listed_history(*path) : "[]"};
}

core::Json list_rename_history_batches(const Host& app) {
  const auto path = history::history_path(app);
  if (path) fold(app, *path);
  return core::to_json(path ? reader(app).heads(*path) : std::vector<core::HistoryBatchHead>{});
}

WrittenAnswer list_rename_history_entries(const Host& app, std::size_t index,
                                          const std::string& batch_id) {
  const auto path = history::history_path(app);
  if (!path) return tl::make_unexpected(std::string(core::kBatchNotInHistory));
  return CompactJson{core::compact_json(OT_TRY(reader(app).entries(*path, index, batch_id)))};
}

}  // namespace ot::commands
