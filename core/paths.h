// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths as text. A path's bytes are whatever the file system holds; text that crosses the
// bridge or lands in a file is UTF-8 with every invalid sequence replaced by U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/utf8.h"

namespace ot::core {

// Every maximal invalid subsequence becomes one U+FFFD (the usual "lossy" conversion).
[[nodiscard]] inline std::string lossy_utf8(std::string_view bytes) {
  return base::utf8::lossy(bytes);
}

[[nodiscard]] inline bool is_valid_utf8(std::string_view bytes) {
  return base::utf8::is_valid(bytes);
}

// The path's native bytes as lossy UTF-8 text.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// A path from text that came from outside; a NUL byte is refused before any system call sees it.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> path_from_text(
    std::string_view text);

}  // namespace ot::core
