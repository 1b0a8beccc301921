// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/probe/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ot::core::probe {

// Repeats pread until the span is full, so a short count means the data ended; an error gives -1
// even after some bytes were copied. The descriptor's own file position does not move.
std::int64_t FdSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A larger offset would turn negative in the cast to a 64-bit off_t, so it counts as end of
    // data.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Checking the offset first keeps the subtraction below from wrapping.
std::int64_t MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= data_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), data_.size() - offset);
  std::memcpy(out.data(), data_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

// The 16-byte floor keeps the buffer from being empty and lets read_be's reads of up to 8 bytes go
// through it.
ByteReader::ByteReader(ByteSource& source, std::uint64_t size, std::size_t capacity)
    : source_(source), size_(size), buffer_(std::max<std::size_t>(capacity, 16)) {}

// A read past the end fails without moving; a source failure midway can leave pos_ advanced, so
// callers seek before reusing the reader.
bool ByteReader::read(std::span<std::uint8_t> out) {
  if (out.size() > remaining()) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = pos_;
    if (at >= buffer_start_ && at < buffer_start_ + buffer_len_) {
      const std::size_t off = static_cast<std::size_t>(at - buffer_start_);
      const std::size_t n = std::min(buffer_len_ - off, out.size() - done);
      std::memcpy(out.data() + done, buffer_.data() + off, n);
      done += n;
      pos_ += n;
      continue;
    }
    const std::size_t want = out.size() - done;
    if (want >= buffer_.size()) {  // large reads bypass the buffer
      const std::int64_t n = source_.read_at(at, out.subspan(done));
      if (n < 0 || static_cast<std::size_t>(n) != want) return false;
      pos_ += want;
      return true;
    }
    // With a 16-byte buffer, size 100 and position 90, this asks for 10 bytes.
    const std::size_t fill =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - at));
    const std::int64_t n = source_.read_at(at, std::span(buffer_.data(), fill));
    // The failed call may have overwritten the buffer, so its old range is dropped.
    if (n <= 0) {
      buffer_len_ = 0;
      return false;
    }
    buffer_start_ = at;
    buffer_len_ = static_cast<std::size_t>(n);
  }
  return true;
}

bool ByteReader::read_u8(std::uint8_t& v) {
  return read(std::span(&v, 1));
}

// Bytes 01 02 give 258; zero bytes give 0. On failure v is unchanged.
bool ByteReader::read_be(std::size_t n, std::uint64_t& v) {
  if (n > 8) return false;
  std::uint8_t bytes[8] = {};
  if (!read(std::span(bytes, n))) return false;
  v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return true;
}

}  // namespace ot::core::probe
