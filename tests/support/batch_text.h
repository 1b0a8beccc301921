// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A batch's effect as short texts that a test can compare whole: what a folder holds afterwards,
// and what each item of the plan came to.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/rename.h"
#include "support/sandbox.h"

namespace ot::test {

// Every entry of the folder with what it holds: "name=content" (a link as "name->its text"),
// sorted, so a hidden leftover shows up as well as a lost file.
inline std::string folder_text(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      lines.push_back(name + "->" + std::filesystem::read_symlink(e.path()).filename().string());
    } else {
      lines.push_back(name + "=" + Sandbox::read(e.path()));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : " ") + l;
  return text;
}

// The results as status words in plan order, each renamed or skipped one with its name, joined
// by `separator`.
inline std::string statuses(const std::vector<core::RenameResult>& results,
                            std::string_view separator = " ") {
  using Status = core::RenameOutcome::Status;
  std::string text;
  for (const auto& r : results) {
    if (!text.empty()) text += separator;
    switch (r.outcome.status) {
      case Status::Renamed:
        text += "renamed:" + std::filesystem::path(r.outcome.path).filename().string();
        break;
      case Status::Unchanged:
        text += "unchanged";
        break;
      case Status::SkippedConflict:
        text += "skipped:" + std::filesystem::path(r.outcome.path).filename().string();
        break;
      case Status::Failed:
        text += "failed:" + r.outcome.error;
        break;
    }
  }
  return text;
}

}  // namespace ot::test
