#pragma once
// Private to the settings and presets modules: reading and replacing one JSON file of the
// configuration directory. A reader sees either the old or the new file, never half of one, and
// a file that could not be read is moved aside before it is replaced, never silently lost.

#include <sys/types.h>  // mode_t

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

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

// One JSON object, optionally surrounded by JSON white space, valid UTF-8, no byte-order mark.
// A member of the root object named in `unique_keys` may not appear twice; other duplicates
// keep the last value. nullopt when the text is not such an object.
[[nodiscard]] std::optional<core::Json> parse_object(std::string_view text,
                                                     std::span<const std::string_view> unique_keys);

// Replaces `path` with `content`: a temporary file in the same folder, created with `mode`
// (less the umask unless `exact_mode`), written, flushed to disk, renamed over `path`. With
// `exact_mode` an existing file with wider permissions is narrowed first.
// Error: "couldn't write <path>: <system error>"; the old file is then untouched.
[[nodiscard]] tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                    std::string_view content,
                                                                    mode_t mode, bool exact_mode);

// Keeps what is at `path` under `<path>.unreadable-<unix ms>` as well, so its bytes survive the
// next write (a folder is moved there instead). Error: "couldn't write <path>: <system error>".
[[nodiscard]] tl::expected<void, std::string> keep_unreadable_aside(const std::filesystem::path& path);

}  // namespace ot::app::config_file
