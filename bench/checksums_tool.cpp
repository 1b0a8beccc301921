// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line driver for bench/checksums.sh: runs our checksum and probe functions on the
// files it is given, so the script can time them beside the peer tools.
//   bench_checksums_tool crc32|md5|sha1 FILE
//   bench_checksums_tool naming FILE
//   bench_checksums_tool read FILE         reads the file alone, in order, on one thread, and no
//   more bench_checksums_tool probe FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/probe.h"
#include "core/sfv.h"

namespace {

int usage() {
  std::fputs("usage: bench_checksums_tool crc32|md5|sha1|naming|read FILE | probe FILE...\n",
             stderr);
  return 2;
}

// The read loop alone, in the chunk size the naming hashes read large files with (CRC-32 alone
// reads its own way, on several threads), into a buffer on a page boundary (as dd's is).
int read_only(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  constexpr std::size_t kChunk = 1024 * 1024;
  void* buf = std::aligned_alloc(4096, kChunk);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf, kChunk)) > 0;) total += static_cast<std::size_t>(n);
  std::free(buf);
  ::close(fd);
  std::printf("%zu bytes\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ot::core;
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  if (mode == "probe") {
    std::size_t with_container = 0;
    for (int i = 2; i < argc; ++i) {
      if (probe_media_file(argv[i]).container) ++with_container;
    }
    std::printf("%zu of %d files read by a container reader\n", with_container, argc - 2);
    return 0;
  }
  if (mode == "read") return read_only(argv[2]);
  if (mode == "naming") {
    const auto h = compute_all_checksums(argv[2]);
    if (!h) {
      std::fprintf(stderr, "%s\n", h.error().c_str());
      return 1;
    }
    std::printf("%s %s %s\n", h->crc32.c_str(), h->md5.c_str(), h->sha1.c_str());
    return 0;
  }
  ChecksumKind kind;
  if (mode == "crc32") {
    kind = ChecksumKind::Crc32;
  } else if (mode == "md5") {
    kind = ChecksumKind::Md5;
  } else if (mode == "sha1") {
    kind = ChecksumKind::Sha1;
  } else {
    return usage();
  }
  const auto sum = compute_checksum(argv[2], kind);
  if (!sum) {
    std::fprintf(stderr, "%s\n", sum.error().c_str());
    return 1;
  }
  std::printf("%s\n", sum->c_str());
  return 0;
}
