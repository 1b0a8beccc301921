// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checksums of files (CRC-32, MD5, SHA-1), the two checksum-file dialects (SFV for CRC-32, the
// md5sum/sha1sum style for the others), verification of a checksum file's entries, and the
// records of these that cross the bridge.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/json.h"

namespace ot::core {

enum class ChecksumKind { Crc32, Md5, Sha1 };

[[nodiscard]] Json to_json(ChecksumKind kind);  // "crc32", "md5", "sha1"
[[nodiscard]] tl::expected<ChecksumKind, std::string> parse_checksum_kind(const Json& value);
// The checksum file's extension without the dot: "sfv", "md5", "sha1".
[[nodiscard]] std::string_view checksum_extension(ChecksumKind kind);

// One line of a checksum file.
struct ChecksumEntry {
  std::string name;
  std::string checksum;
  friend bool operator==(const ChecksumEntry&, const ChecksumEntry&) = default;
};

// A line the page asks to write; becomes a ChecksumEntry unchanged.
struct ChecksumFileRow {
  std::string name;
  std::string checksum;
};
[[nodiscard]] tl::expected<ChecksumFileRow, std::string> parse_checksum_file_row(const Json& value);

struct ChecksumOutcome {
  std::string path;
  std::string name;
  std::optional<std::string> checksum;  // exactly one of checksum and error is set
  std::optional<std::string> error;
};
[[nodiscard]] Json to_json(const ChecksumOutcome& outcome);

struct NamingHashes {
  std::string crc32;
  std::string md5;
  std::string sha1;
};

struct NamingHashOutcome {
  std::string path;
  std::optional<std::string> crc32;  // the three hashes, or error
  std::optional<std::string> md5;
  std::optional<std::string> sha1;
  std::optional<std::string> error;
};
[[nodiscard]] Json to_json(const NamingHashOutcome& outcome);

enum class VerifyStatus { Ok, Mismatch, Missing };
[[nodiscard]] Json to_json(VerifyStatus status);  // "ok", "mismatch", "missing"

struct VerifyResult {
  std::string file_name;
  std::string expected;
  std::optional<std::string> actual;  // null when the file could not be read
  VerifyStatus status = VerifyStatus::Missing;
};
[[nodiscard]] Json to_json(const VerifyResult& result);

struct VerifyOutcome {
  std::string base_dir;
  std::vector<VerifyResult> results;
};
[[nodiscard]] Json to_json(const VerifyOutcome& outcome);

// Streams the file once. Only regular files are read (a folder gives the is-a-directory error,
// a FIFO or device "not a regular file", without being opened); errors are the system's text.
[[nodiscard]] tl::expected<std::string, std::string> compute_checksum(std::string_view path,
                                                                      ChecksumKind kind);
// All three digests from one read of the file.
[[nodiscard]] tl::expected<NamingHashes, std::string> compute_all_checksums(std::string_view path);

// The whole file text, entries in the given order; nothing is validated. In the md5sum style a
// name holding a backslash, line feed or carriage return is escaped as md5sum escapes it.
[[nodiscard]] std::string build_checksum_file(const std::vector<ChecksumEntry>& entries,
                                              ChecksumKind kind);
// The dialect follows the kind: SFV for crc32, md5sum style otherwise (its escaped lines read as
// md5sum reads them). A leading byte-order mark is skipped; unusable lines are skipped.
[[nodiscard]] std::vector<ChecksumEntry> parse_checksum_file(std::string_view text,
                                                             ChecksumKind kind);
[[nodiscard]] std::vector<ChecksumEntry> parse_sfv(std::string_view text);
[[nodiscard]] std::vector<ChecksumEntry> parse_hashsum(std::string_view text);

// One result per entry, in order; names resolve against `base` (an absolute name replaces it).
[[nodiscard]] std::vector<VerifyResult> verify_entries(const std::vector<ChecksumEntry>& entries,
                                                       const std::filesystem::path& base,
                                                       ChecksumKind kind);

// The last component of the path as text, or the whole path when it has none ("/", "", "a/..").
// Trailing slashes and "." components do not count: "a/b/" gives "b".
[[nodiscard]] std::string file_name_of(std::string_view path);

}  // namespace ot::core
