// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line driver for bench/copy.sh: one copy through the rename engine, as a copy run of
// either mode makes it (temporary name, fdatasync, rename into place), so the script can time
// it beside cp.
//   bench_copy_tool SOURCE NEW-NAME     NEW-NAME relative to the source's folder
#include <cstdio>

#include "core/rename.h"

int main(int argc, char** argv) {
  using namespace ot::core;
  if (argc != 3) {
    std::fputs("usage: bench_copy_tool SOURCE NEW-NAME\n", stderr);
    return 2;
  }
  const RenameOutcome o = rename_one(argv[1], argv[2], RenameAction::Copy, ConflictPolicy::Skip);
  if (o.status != RenameOutcome::Status::Renamed) {
    std::fprintf(stderr, "not copied: %s\n", to_json(o).dump().c_str());
    return 1;
  }
  return 0;
}
