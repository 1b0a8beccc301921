// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The undo history the history benchmarks work on: as many batches of as many entries as asked,
// newest first, shaped like a library's runs.

#include <fmt/format.h>

#include "core/history.h"

namespace ot::bench {

// Paths as a library of downloaded episodes has them, some 110 bytes each; copy batches with
// the identity a copy records, the others with a move's.
inline core::History made_history(int batches, int entries) {
  core::History history;
  for (int b = 0; b < batches; ++b) {
    const std::uint64_t stamp = 1765000000000u + static_cast<std::uint64_t>(b) * 1000u;
    const auto action = b % 3 == 1 ? core::RenameAction::Copy : core::RenameAction::Move;
    core::HistoryBatch batch{fmt::format("batch-{}", stamp), stamp, action, {}};
    batch.entries.reserve(static_cast<std::size_t>(entries));
    for (int e = 0; e < entries; ++e) {
      const int season = e / 500 + 1, episode = e % 500 + 1;
      core::MadeIdentity made{
          2049, 40000000u + static_cast<std::uint64_t>(b * entries + e), {}, {}, {}};
      if (action == core::RenameAction::Copy) {
        made.size = 734003200u + static_cast<std::uint64_t>(e);
        made.mtime_ns = 1765000000123456789 + e;
      }
      batch.entries.push_back({fmt::format("/home/viewer/Downloads/incoming/"
                                           "show.name.{}.s{:02}e{:03}.1080p.web-dl.x264-grp.mkv",
                                           b, season, episode),
                               fmt::format("/home/viewer/Videos/TV/Show Name {}/Season {:02}/Show "
                                           "Name - S{:02}E{:03} - Title.mkv",
                                           b, season, season, episode),
                               made});
    }
    history.insert(history.begin(), std::move(batch));
  }
  return history;
}

}  // namespace ot::bench
