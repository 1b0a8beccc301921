// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/unique_fd.h"
#include "core/history_codec.h"
#include "core/history_file.h"

namespace ot::core {
namespace {

namespace fs = std::filesystem;

// What tells one history file from another, or from itself rewritten: an atomic save makes a
// new inode, and an edit in place changes the size or the times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

bool read_at(int fd, std::string& text, std::size_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct ScannedBatch {
  HistoryBatchHead head;
  history_codec::EntriesSpan entries;
};

// The last scan of a history file; a file that doesn't read as a history scans as no batches.
struct Scan {
  fs::path file;
  FileStamp stamp;
  std::vector<ScannedBatch> batches;
};

// The scan of what `fd` (open on `file`) holds: the kept one while it is of the same file,
// else a new one, kept once the file stayed the same while it was read. Null: not a regular
// file, or one that kept changing under the reading.
const Scan* scanned(std::optional<Scan>& kept, const fs::path& file, int fd) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto stamp = stamp_of(fd);
    if (!stamp) return nullptr;
    if (kept && kept->file == file && kept->stamp == *stamp) return &*kept;
    kept.reset();
    if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    Scan scan{file, *stamp, {}};
    const auto read =
        history_codec::scan(fd, [&](HistoryBatch&& batch, const history_codec::EntriesSpan& span) {
          scan.batches.push_back(
              {{std::move(batch.id), batch.timestamp, batch.action, span.count}, span});
        });
    if (!read) scan.batches.clear();
    if (stamp_of(fd) == *stamp) {
      kept = std::move(scan);
      return &*kept;
    }
  }
  return nullptr;
}

}  // namespace

// The mutex is held while a scan is taken, so requests that meet a changed file wait for one
// scan rather than each taking its own.
struct HistoryReader::Kept {
  std::mutex mutex;
  std::optional<Scan> scan;

  // Drops the kept scan if it is still the one of `stamp`.
  void forget(const FileStamp& stamp) {
    std::lock_guard lock(mutex);
    if (scan && scan->stamp == stamp) scan.reset();
  }
};

HistoryReader::HistoryReader() : kept_(std::make_unique<Kept>()) {}
HistoryReader::~HistoryReader() = default;

std::vector<HistoryBatchHead> HistoryReader::heads(const fs::path& file) {
  (void)fold_left_journals(file);
  std::vector<HistoryBatchHead> heads;
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return heads;
  std::lock_guard lock(kept_->mutex);
  const Scan* scan = scanned(kept_->scan, file, fd.get());
  if (!scan) return heads;
  heads.reserve(scan->batches.size());
  for (const auto& b : scan->batches) heads.push_back(b.head);
  return heads;
}

tl::expected<std::vector<HistoryEntry>, std::string> HistoryReader::entries(
    const fs::path& file, std::size_t index, std::string_view batch_id) {
  // A file rewritten in place while its piece was read is read again, from a fresh scan.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) break;  // gone: no batch is there now
    std::optional<std::pair<FileStamp, history_codec::EntriesSpan>> found;
    {
      // Only finding the batch holds the scan; its piece is read beside other pieces.
      std::lock_guard lock(kept_->mutex);
      const Scan* scan = scanned(kept_->scan, file, fd.get());
      if (scan && index < scan->batches.size() && scan->batches[index].head.id == batch_id) {
        found.emplace(scan->stamp, scan->batches[index].entries);
      }
    }
    if (!found) break;
    const auto& [stamp, span] = *found;
    std::string text(span.size, '\0');
    const bool read = read_at(fd.get(), text, span.offset);
    if (read && stamp_of(fd.get()) == stamp) {
      auto entries = history_codec::parse_entries(text);
      if (entries && entries->size() == span.count) return entries;
    }
    kept_->forget(stamp);
  }
  return tl::make_unexpected(std::string(kBatchNotInHistory));
}

}  // namespace ot::core
