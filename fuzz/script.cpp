// SPDX-License-Identifier: GPL-3.0-or-later
// Compiling and evaluating any script text: an error or a value, never a crash, a hang or
// runaway memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ot::script::Engine engine({}, [](std::string_view) {});
  static const ot::script::Variables vars = {{"n", ot::script::Value::text("The Show")},
                                             {"i", ot::script::Value::integer(7)}};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto script = engine.compile(text);
  if (!script) {
    (void)script.error().text();
    return 0;
  }
  if (auto v = engine.evaluate(*script, vars)) {
    (void)v->text_form();
  } else {
    (void)v.error().text();
  }
  return 0;
}
