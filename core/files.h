// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File intake for the window: what the user picks or drops becomes one de-duplicated list of
// FileEntry records, sorted by file stem without regard to case.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace ot::core {

struct FileEntry {
  std::string path;  // as text
  std::string name;  // the file stem (the whole path when it has no last component)
  std::string ext;   // after the last ".", lower-cased; empty when there is none
  bool operator==(const FileEntry&) const = default;
};

// Files are taken as given, folders walked depth first in listing order without following
// links and leaving out entries whose names begin with "." (and what is below them). A path
// text met twice counts once; paths that lead nowhere (or hold a NUL) add nothing. The result
// is sorted stably by the lower-cased stem, code point by code point.
[[nodiscard]] std::vector<FileEntry> expand(const std::vector<std::string>& path_texts);

[[nodiscard]] FileEntry to_file_entry(const std::filesystem::path& path);

[[nodiscard]] Json to_json(const FileEntry& entry);
[[nodiscard]] Json to_json(const std::vector<FileEntry>& entries);

}  // namespace ot::core
