// SPDX-License-Identifier: GPL-3.0-or-later
// Compiling any template text and rendering it: an error or a text, never a crash, a hang or
// runaway memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bindings.h"
#include "core/format/expression.h"
#include "core/string_bindings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Scripts may print; keep the fuzzer's own output readable.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const ot::core::Bindings bindings = {
      {"n", "The Show"}, {"s00e00", "S01E02"}, {"t", "Pilot"},
      {"y", "2001"},     {"ext", "mkv"},       {"video codec", "H.264"},
      {"season", "1"},   {"episode", "2"},     {"empty", ""}};
  static const auto values = ot::core::string_bindings(bindings);
  auto f = ot::core::format::ExpressionFormat::compile(text);
  if (!f) {
    (void)f.error().text();
    return 0;
  }
  (void)f->format(bindings);
  (void)f->format(values);
  return 0;
}
