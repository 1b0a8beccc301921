// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to the settings and presets modules: reading and replacing one JSON file of the
// configuration directory. A reader sees either the old or the new file, never half of one, and
// a file that could not be read is moved aside before it is replaced, never silently lost.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "core/guarded_update.h"
#include "core/json.h"

namespace ot::app::config_file {

enum class FileState {
  Missing,     // nothing at the path
  Read,        // `content` holds the whole file
  Unreadable,  // something is there but could not be read (or is not a regular file)
};

struct FileRead {
  FileState state = FileState::Missing;
  std::string content;
};

// Never blocks on a FIFO or device: only regular files are read.
[[nodiscard]] FileRead read_file(const std::filesystem::path& path);

// The record a configuration file holds, for a guarded update: empty where there is no file, and
// marked unreadable where one is there but doesn't read or parse, so the save keeps it aside.
template <typename Parse>
[[nodiscard]] auto read_record(const std::filesystem::path& path, Parse parse)
    -> core::Loaded<typename std::invoke_result_t<Parse, std::string_view>::value_type> {
  const FileRead file = read_file(path);
  if (file.state == FileState::Missing) return {};
  if (file.state == FileState::Unreadable) return {{}, true};
  auto parsed = parse(std::string_view(file.content));
  if (!parsed) return {{}, true};
  return {std::move(*parsed), false};
}

// One JSON object, optionally surrounded by JSON white space, valid UTF-8, no byte-order mark.
// A member of the root object named in `unique_keys` may not appear twice; other duplicates
// keep the last value. nullopt when the text is not such an object.
[[nodiscard]] std::optional<core::Json> parse_object(std::string_view text,
                                                     std::span<const std::string_view> unique_keys);

// Replaces the file with `content` (core::write_file_atomically), keeping an unreadable file
// that is there aside first (core::keep_unreadable_aside; the kept copy is narrowed to
// 0600). With `private_to_owner` the file
// ends with mode 0600 whatever the umask, and an older file with wider permissions is narrowed
// before it is replaced. Errors: the two helpers' texts.
[[nodiscard]] tl::expected<void, std::string> replace(const std::filesystem::path& path,
                                                      std::string_view content, bool keep_aside,
                                                      bool private_to_owner);

}  // namespace ot::app::config_file
