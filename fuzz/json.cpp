// Strict JSON reading of arbitrary bytes: an error or a value, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = ot::core::json::parse_strict(text)) {
    (void)ot::core::json::to_compact(*v);
  }
  return 0;
}
