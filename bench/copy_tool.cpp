// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line driver for bench/copy.sh: copies through the rename engine, as a copy run of
// either mode makes them (temporary name, flush, rename into place), so the script can time
// them beside cp.
//   bench_copy_tool SOURCE NEW-NAME      one copy; NEW-NAME relative to the source's folder
//   bench_copy_tool --each FOLDER SUB    one batch: every file of FOLDER to SUB/<its name>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/rename.h"

namespace {

using namespace ot::core;

int copy_one(const char* source, const char* new_name) {
  const RenameOutcome o = rename_one(source, new_name, RenameAction::Copy, ConflictPolicy::Skip);
  if (o.status != RenameOutcome::Status::Renamed) {
    std::fprintf(stderr, "not copied: %s\n", to_json(o).dump().c_str());
    return 1;
  }
  return 0;
}

int copy_each(const std::filesystem::path& folder, std::string_view sub) {
  std::vector<RenamePlanItem> items;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    items.push_back(
        {entry.path().native(), std::string(sub) + "/" + entry.path().filename().native()});
  }
  if (ec) {
    std::fprintf(stderr, "couldn't list %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.source < b.source; });
  const auto results = execute_renames(items, RenameAction::Copy, ConflictPolicy::Skip);
  const auto bad = std::find_if(results.begin(), results.end(), [](const RenameResult& r) {
    return r.outcome.status != RenameOutcome::Status::Renamed;
  });
  if (bad != results.end()) {
    std::fprintf(stderr, "not copied: %s\n", to_json(*bad).dump().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--each") return copy_each(argv[2], argv[3]);
  if (argc == 3) return copy_one(argv[1], argv[2]);
  std::fputs("usage: bench_copy_tool SOURCE NEW-NAME | bench_copy_tool --each FOLDER SUB\n",
             stderr);
  return 2;
}
