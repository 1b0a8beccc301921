// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the media readers get their bytes: an open file or, for tests and fuzzing, memory. The
// readers go through ByteReader, which keeps one fixed buffer, so no claimed size in a file can
// make them allocate or read more than they choose to.

#include <cstddef>  // size_t
#include <cstdint>
#include <span>
#include <vector>

namespace ot::core::probe {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the data. -1 on failure.
  virtual std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A file descriptor the caller owns; reads with pread, so the descriptor's offset is untouched.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int fd_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> data_;
};

// A forward-mostly reader over a source of known size with one buffer of fixed capacity. Every
// read is bounds-checked against the size; after a failed read the position is undefined.
class ByteReader {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  ByteReader(ByteSource& source, std::uint64_t size, std::size_t capacity = kDefaultCapacity);

  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  [[nodiscard]] std::uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // Moving the position never reads; a position past the end only makes later reads fail.
  void seek(std::uint64_t pos) { pos_ = pos; }

  // Exactly out.size() bytes or false.
  [[nodiscard]] bool read(std::span<std::uint8_t> out);
  [[nodiscard]] bool read_u8(std::uint8_t& v);
  // Big-endian unsigned integer of `n` bytes (0 to 8).
  [[nodiscard]] bool read_be(std::size_t n, std::uint64_t& v);

 private:
  ByteSource& source_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_len_ = 0;
};

}  // namespace ot::core::probe
