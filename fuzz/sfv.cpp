// SPDX-License-Identifier: GPL-3.0-or-later
// SFV reading of arbitrary text, and the writer's output read back: the same names again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/paths.h"
#include "core/sfv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ot::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = parse_sfv(text);
  for (const auto& e : entries) {
    if (e.name.empty() || !is_valid_utf8(e.name) || !is_valid_utf8(e.checksum)) __builtin_trap();
  }
  const auto again = parse_sfv(build_checksum_file(entries, ChecksumKind::Crc32));
  if (again.size() != entries.size()) __builtin_trap();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (again[i].name != entries[i].name) __builtin_trap();
  }
  return 0;
}
