// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history of a large file read in pieces, each costing about its own bytes: first the
// batches without their entries, then the entries of one batch at a time. The first read scans
// the whole file and notes where each batch's entries lie; the reader keeps that scan while the
// file stays the one scanned (the same device, inode, size and change times), and takes it again
// as soon as it is not. Read without the folder's lock, like loading: the file is only ever
// replaced whole. One reader serves one window; its calls may come from any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/history.h"

namespace ot::core {

class HistoryReader {
 public:
  HistoryReader();
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // The batches, newest first; a missing or unreadable file has none.
  [[nodiscard]] std::vector<HistoryBatchHead> heads(const std::filesystem::path& file);
  // The entries of the batch at `index` of heads(file), which must have the id `batch_id`:
  // kBatchNotInHistory when the file now holds no such batch there (it changed since it was
  // listed, or never had one).
  [[nodiscard]] tl::expected<std::vector<HistoryEntry>, std::string> entries(
      const std::filesystem::path& file, std::size_t index, std::string_view batch_id);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace ot::core
