// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One change of a file of the configuration folder (settings, presets, history): this
// process's lock for the file, then the folder's lock against other processes, then load,
// change and save, so two windows or two commands never lose each other's change.

#include <filesystem>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "core/folder_lock.h"

namespace ot::core {

// A file's record as loaded. `unreadable`: something is there that doesn't read as one, and is
// kept aside before the save replaces it.
template <typename Record>
struct Loaded {
  Record record;
  bool unreadable = false;
};

// `load(file)` gives a Loaded<Record>; `change(record)` changes it and gives
// tl::expected<T, std::string>, whose error ends the update with the file as it was; then
// `save(file, record, unreadable)` gives tl::expected<void, std::string>. The answer is the
// change's value, or the first error.
template <typename Load, typename Change, typename Save>
auto guarded_update(std::mutex& mutex, const std::filesystem::path& file, Load&& load,
                    Change&& change, Save&& save) {
  using Record = decltype(load(file).record);
  using Answer = std::invoke_result_t<Change&, Record&>;
  std::lock_guard lock(mutex);
  auto folder_lock = lock_folder(file.parent_path());
  if (!folder_lock) return Answer(tl::make_unexpected(std::move(folder_lock).error()));
  auto loaded = load(file);
  Answer answer = change(loaded.record);
  if (!answer) return answer;
  if (auto saved = save(file, std::as_const(loaded.record), loaded.unreadable); !saved)
    return Answer(tl::make_unexpected(std::move(saved).error()));
  return answer;
}

}  // namespace ot::core
