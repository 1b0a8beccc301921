// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole-file replacement for our own configuration files (settings, presets, history): the new
// content goes to a temporary file in the same folder, is flushed to disk and then renamed over
// the old file, so a crash or a full disk never leaves a half-written file behind.

#include <sys/types.h>  // mode_t

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ot::core {

// Replaces `path` with `content`. A new file gets `mode` less the process's file-creation mask
// from the moment it exists (0600 keeps credentials private even while being written). When
// `path` is a symbolic link, the file it leads to is replaced and the link stays.
// Error: "couldn't write <path>: <system error text>"; the old file is then untouched.
[[nodiscard]] tl::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& path, std::string_view content, mode_t mode);

// Writes all of `content` to `fd`, however many writes it takes; 0 or the errno of the one that
// failed.
[[nodiscard]] int write_all(int fd, std::string_view content);

// The same as write_file_atomically for content too large to hold whole: `write(fd)` writes it to
// the temporary file in pieces and answers 0 or the errno of the write that failed.
[[nodiscard]] tl::expected<void, std::string> write_file_atomically_with(
    const std::filesystem::path& path, const std::function<int(int fd)>& write, mode_t mode);

// The same for a file the user chose to write: a file already there keeps its permission bits
// (and, where the system allows, its owner and group); a new one gets 0666 less the umask.
// Answers 0 or the errno of the step that failed, for the caller to word.
[[nodiscard]] int replace_chosen_file(const std::filesystem::path& path, std::string_view content);

// Moves an existing file that could not be read or parsed to "<name>.unreadable-<unix ms>"
// beside it, so the next save does not destroy what a hand edit got wrong. Answers the new
// path. Error: "couldn't keep <path> aside: <system error text>".
[[nodiscard]] tl::expected<std::filesystem::path, std::string> keep_unreadable_aside(
    const std::filesystem::path& path);

}  // namespace ot::core
