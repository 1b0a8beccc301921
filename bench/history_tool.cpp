// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line driver for bench/history.sh: the history commands on a history.json it is given,
// one command per process, so the script can time each (and read its peak memory) beside
// Python's json round trip of the same file.
//   bench_history_tool make FILE BATCHES ENTRIES   writes a history of that size
//   bench_history_tool record FILE                 records a one-file batch (execute_rename's hook)
//   bench_history_tool list FILE                   list_rename_history's answer
//   bench_history_tool pieces FILE                 the same list as the History dialog reads it:
//                                                  the batches, then each batch's entries
//   bench_history_tool undo FILE ID                undo_rename_batch of that batch
// FILE must be named history.json: the commands find it in their configuration folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/history.h"
#include "core/history.h"
#include "core/history_file.h"
#include "history_fixture.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace ot;

int usage() {
  std::fputs(
      "usage: bench_history_tool make FILE BATCHES ENTRIES | record|list|pieces FILE | undo FILE "
      "ID\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const fs::path file = argv[2];
  test::FakeAppHandle app(file.parent_path());
  if (mode == "make" && argc == 5) {
    const auto saved = core::save_history_file(
        file, ot::bench::made_history(std::atoi(argv[3]), std::atoi(argv[4])));
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
    return saved ? 0 : 1;
  }
  if (mode == "record") {
    auto renamed = core::RenameOutcome::renamed("/home/viewer/Videos/Film (2024).mkv");
    renamed.made = core::MadeIdentity{2049, 12345, {}, {}, {}};
    const auto recorded = core::record_batch(
        file, {{"/home/viewer/Downloads/film.2024.mkv", renamed}}, core::RenameAction::Move);
    if (!recorded) std::fprintf(stderr, "%s\n", recorded.error().c_str());
    return recorded ? 0 : 1;
  }
  if (mode == "list") {
    const auto answer = commands::list_rename_history(app);
    std::printf("%zu bytes\n", answer.text.size());
    return 0;
  }
  if (mode == "pieces") {
    const auto batches = commands::list_rename_history_batches(app);
    std::size_t bytes = batches.dump().size();
    for (std::size_t i = 0; i < batches.size(); ++i) {
      const auto entries =
          commands::list_rename_history_entries(app, i, batches[i]["id"].get<std::string>());
      if (!entries) {
        std::fprintf(stderr, "%s\n", entries.error().c_str());
        return 1;
      }
      bytes += entries->text.size();
    }
    std::printf("%zu bytes in %zu pieces\n", bytes, batches.size() + 1);
    return 0;
  }
  if (mode == "undo" && argc == 4) {
    const auto answer = commands::undo_rename_batch(app, argv[3]);
    if (!answer) std::fprintf(stderr, "%s\n", answer.error().c_str());
    return answer ? 0 : 1;
  }
  return usage();
}
