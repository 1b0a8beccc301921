// SPDX-License-Identifier: GPL-3.0-or-later
// Reading history.json from arbitrary bytes: a history or an error, never a crash; whatever
// reads as a history is written back to a text that reads as the same history, and both direct
// writers give the JSON tree writer's text byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/history.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto history = ot::core::parse_history(text);
  if (!history) return 0;
  const ot::core::Json tree = ot::core::to_json(*history);
  if (ot::core::history_text(*history) != ot::core::json::to_pretty(tree)) std::abort();
  if (ot::core::compact_json(*history) != ot::core::json::to_compact(tree)) std::abort();
  const auto again = ot::core::parse_history(ot::core::history_text(*history));
  if (!again) std::abort();
  // Paths written as text are lossy only for bytes that text can't hold; these came from text.
  if (*again != *history) std::abort();
  return 0;
}
