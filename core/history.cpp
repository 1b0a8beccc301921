// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/file_system.h"
#include "core/history_codec.h"
#include "core/paths.h"

namespace ot::core {

// Keeps the undo history newest first and within kHistoryLimit, builds batches from rename
// results, and turns the records into JSON trees or text. Both ways of adding a batch, push_batch
// and place_batch, change the caller's vector in place and ignore a batch without entries. Text is
// read and written through history_codec, while the to_json overloads build trees that nest from
// history to batch to entry.
void take_free_id(const History& history, HistoryBatch& batch) {
  // Undo finds a batch by its id: a batch stamped in the same millisecond as one already kept
  // takes the next free millisecond instead.
  const auto taken = [&](const std::string& id) {
    return std::any_of(history.begin(), history.end(),
                       [&](const HistoryBatch& b) { return b.id == id; });
  };
  // Timestamp and id move together, so the id still spells the timestamp: with batch-1000 and
  // batch-1001 kept, a batch stamped 1000 ends as batch-1002.
  while (taken(batch.id)) {
    ++batch.timestamp;
    batch.id = fmt::format("batch-{}", batch.timestamp);
  }
}

void push_batch(History& history, HistoryBatch batch) {
  if (batch.entries.empty()) return;
  // Must come before the insertion, or the batch would find its own id taken.
  take_free_id(history, batch);
  history.insert(history.begin(), std::move(batch));
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
}

void place_batch(History& history, HistoryBatch batch) {
  if (batch.entries.empty()) return;
  // Relies on the newest-first order. The strict comparison puts the batch behind those of equal
  // time: placing 20 among 30, 20, 10 gives index 2.
  const auto at = std::find_if(history.begin(), history.end(), [&](const HistoryBatch& b) {
    return b.timestamp < batch.timestamp;
  });
  // Taken before the insertion, which may reallocate and invalidate `at`.
  const auto place = static_cast<std::size_t>(at - history.begin());
  history.insert(at, std::move(batch));
  if (history.size() <= kHistoryLimit) return;
  // The batch placed is the one record of its files: older than all the others in a full
  // history, it takes the oldest one's place rather than go itself.
  if (place >= kHistoryLimit) history.erase(history.begin() + (kHistoryLimit - 1));
  // With 50 batches kept and the new one at index 50, the erase at 49 has already moved it to 49
  // and nothing is cut here. At a smaller index, this drops the oldest.
  history.resize(kHistoryLimit);
}

// Uses the same test as batch_from_results, so it is true exactly when that batch would have
// entries.
bool any_renamed(const std::vector<RenameResult>& results) {
  return std::any_of(results.begin(), results.end(), [](const RenameResult& r) {
    return r.outcome.status == RenameOutcome::Status::Renamed;
  });
}

HistoryBatch batch_from_results(const std::vector<RenameResult>& results, RenameAction action) {
  HistoryBatch batch;
  batch.timestamp = fs_ops::unix_time_ms();
  batch.id = fmt::format("batch-{}", batch.timestamp);
  batch.action = action;
  for (const auto& r : results) {
    if (r.outcome.status == RenameOutcome::Status::Renamed)
      batch.entries.push_back({r.source, r.outcome.path, r.outcome.made});
  }
  return batch;
}

Json to_json(const HistoryEntry& entry) {
  Json j = Json::object();
  j["source"] = lossy_utf8(entry.source);
  j["newPath"] = lossy_utf8(entry.new_path);
  // Absent values leave their members out rather than writing null. A member added here also
  // belongs in the codec's append_entry, which compact_json uses in place of this tree.
  if (const auto& made = entry.made) {
    j["device"] = made->device;
    j["inode"] = made->inode;
    if (made->size) j["size"] = *made->size;
    if (made->mtime_ns) j["mtimeNs"] = *made->mtime_ns;
    if (made->link_target) j["linkTarget"] = lossy_utf8(*made->link_target);
  }
  return j;
}

Json to_json(const HistoryBatch& batch) {
  Json j = Json::object();
  j["id"] = lossy_utf8(batch.id);
  j["timestamp"] = batch.timestamp;
  j["action"] = to_json(batch.action);
  Json entries = Json::array();
  for (const auto& e : batch.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  return j;
}

Json to_json(const HistoryBatchHead& head) {
  Json j = Json::object();
  j["id"] = lossy_utf8(head.id);
  j["timestamp"] = head.timestamp;
  j["action"] = to_json(head.action);
  j["entryCount"] = head.entry_count;
  return j;
}

Json to_json(const std::vector<HistoryBatchHead>& heads) {
  Json j = Json::array();
  for (const auto& h : heads) j.push_back(to_json(h));
  return j;
}

Json to_json(const History& history) {
  Json j = Json::array();
  for (const auto& b : history) j.push_back(to_json(b));
  return j;
}

// An error partway gives no partial history: the batches are handed out only once the whole text
// has parsed.
tl::expected<History, std::string> parse_history(std::string_view text) {
  return history_codec::parse(text);
}

std::string history_text(const History& history) {
  std::string text;
  (void)history_codec::write(history, history_codec::Layout::Pretty, text,
                             [](std::string&) { return true; });
  return text;
}

std::string compact_json(const History& history) {
  std::string text;
  (void)history_codec::write(history, history_codec::Layout::Compact, text,
                             [](std::string&) { return true; });
  return text;
}

std::string compact_json(const std::vector<HistoryEntry>& entries) {
  std::string text = "[";
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (e > 0) text += ',';
    text += '{';
    // Appends the members without braces, so the braces and the commas between entries are added
    // here; an empty list gives "[]".
    history_codec::detail::append_entry(text, entries[e], history_codec::Layout::Compact);
    text += '}';
  }
  text += ']';
  return text;
}

}  // namespace ot::core
