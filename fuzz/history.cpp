// Reading history.json from arbitrary bytes: a history or an error, never a crash; and whatever
// reads as a history is written back to a text that reads as the same history.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto history = ot::core::parse_history(text);
  if (!history) return 0;
  const auto again = ot::core::parse_history(ot::core::history_text(*history));
  if (!again) std::abort();
  // Paths written as text are lossy only for bytes that text can't hold; these came from text.
  if (*again != *history) std::abort();
  return 0;
}
