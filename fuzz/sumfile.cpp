// SPDX-License-Identifier: GPL-3.0-or-later
// md5sum/sha1sum-style reading of arbitrary text: entries with a name and a checksum token,
// never a crash. The writer's output reads back to the same names (escaped ones included),
// except for names that begin with "*" or white space, which the format itself cannot tell from
// its separator, and checksum tokens that are not hexadecimal digests.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/paths.h"
#include "core/sfv.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ot::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = parse_hashsum(text);
  bool ambiguous = false;
  for (const auto& e : entries) {
    if (e.name.empty() || e.checksum.empty() || !is_valid_utf8(e.name)) __builtin_trap();
    const std::u32string first = text::decode(e.name.substr(0, 4));
    ambiguous = ambiguous || first[0] == U'*' || text::is_white_space(first[0]);
    // The writer is only ever given digests; other tokens (a byte-order mark written first, a
    // backslash) change how the line reads back.
    for (const char c : e.checksum)
      ambiguous = ambiguous || !std::isxdigit(static_cast<unsigned char>(c));
  }
  if (ambiguous) return 0;
  const auto again = parse_hashsum(build_checksum_file(entries, ChecksumKind::Md5));
  if (again.size() != entries.size()) __builtin_trap();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (again[i].name != entries[i].name) __builtin_trap();
  }
  return 0;
}
