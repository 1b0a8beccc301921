// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to the history's own files (core/history*.cpp): history.json, and the entries of a
// batch's journal, read and written without a JSON tree. The file of 50 batches of ten thousand
// files each is some 150 MB, read and written on every run and every undo: it is read as a
// stream of parse events (RapidJSON's reader) straight into the records, and written record by
// record in the pretty form, in pieces, so neither the text nor a tree of it is ever held whole.
// The text is the one json::to_pretty(to_json(history)) gives, byte for byte. The reading is
// strict: one value, no member twice, valid UTF-8 (skipped members too), no NUL byte, integers
// only from integer literals in range, web::JsonReader's nesting bound.
// Why not web::JsonReader itself: it reads a text held in memory, and the text beside the
// records would take the peak of a run's recording from 1.25x to over 2x the file's size
// (bench/history.sh).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/history.h"

namespace ot::core::history_codec {

// Reads the whole of `fd` (a regular file) as a history.
[[nodiscard]] tl::expected<History, std::string> read(int fd);
// The same, handing each batch to `each` as soon as it is read instead of keeping it; on an
// error, the batches handed over so far were from a text that is not a history after all.
[[nodiscard]] tl::expected<void, std::string> read_each(
    int fd, const std::function<void(HistoryBatch&&)>& each);
[[nodiscard]] tl::expected<History, std::string> parse(std::string_view text);

// Where a batch's entries array lies in the text read (from its "[" to its "]", both included),
// and how many entries it holds.
struct EntriesSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t count = 0;
};
// Reads `fd` as strictly as read(), keeping no entries: each batch is handed over with its
// entries empty, beside the span of its entries. On an error, as for read_each().
[[nodiscard]] tl::expected<void, std::string> scan(
    int fd, const std::function<void(HistoryBatch&&, const EntriesSpan&)>& each);
// One entries array on its own, such as the span scan() found, read as strictly as the file.
[[nodiscard]] tl::expected<std::vector<HistoryEntry>, std::string> parse_entries(
    std::string_view text);

// The two written forms: the file's (json::to_pretty) and the bridge's (json::to_compact).
enum class Layout { Pretty, Compact };

// Appends the text of `history` to `out`, handing `out` to `flush` whenever it has grown past a
// piece's size; `flush` empties it (or leaves it to grow when the text is wanted whole).
// Answers false as soon as `flush` does.
template <typename Flush>
bool write(const History& history, Layout layout, std::string& out, Flush&& flush);

// The writer's pieces, for callers of write() that write them to a file.
inline constexpr std::size_t kPieceSize = 1 << 20;

namespace detail {
void append_batch_head(std::string& out, const HistoryBatch& batch, Layout layout);
void append_entry(std::string& out, const HistoryEntry& entry, Layout layout);
// The line break and indentation before a value at `level` (nothing in the compact form).
inline void new_line(std::string& out, Layout layout, int level) {
  if (layout == Layout::Pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  }
}
}  // namespace detail

// One batch of the list: `first` for the first batch, which has no separator before it.
template <typename Flush>
bool write_batch(const HistoryBatch& batch, bool first, Layout layout, std::string& out,
                 Flush&& flush) {
  using detail::new_line;
  if (!first) out += ',';
  new_line(out, layout, 1);
  out += '{';
  detail::append_batch_head(out, batch, layout);
  out += '[';
  for (std::size_t e = 0; e < batch.entries.size(); ++e) {
    if (e > 0) out += ',';
    new_line(out, layout, 3);
    out += '{';
    detail::append_entry(out, batch.entries[e], layout);
    new_line(out, layout, 3);
    out += '}';
    if (out.size() >= kPieceSize && !flush(out)) return false;
  }
  if (!batch.entries.empty()) new_line(out, layout, 2);
  out += ']';
  new_line(out, layout, 1);
  out += '}';
  return true;
}

// The end of a list of `count` batches.
inline void write_end(std::size_t count, Layout layout, std::string& out) {
  if (count > 0) detail::new_line(out, layout, 0);
  out += ']';
}

template <typename Flush>
bool write(const History& history, Layout layout, std::string& out, Flush&& flush) {
  out += '[';
  for (std::size_t b = 0; b < history.size(); ++b) {
    if (!write_batch(history[b], b == 0, layout, out, flush)) return false;
  }
  write_end(history.size(), layout, out);
  return flush(out);
}

}  // namespace ot::core::history_codec
