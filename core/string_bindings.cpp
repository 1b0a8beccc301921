// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/string_bindings.h"

#include <utility>

namespace ot::core {

// Empties its own copy of the bindings node by node, because only an extracted node gives a key
// that can be moved instead of copied.
format::ValueBindings string_bindings(Bindings bindings) {
  format::ValueBindings values;
  while (!bindings.empty()) {
    auto node = bindings.extract(bindings.begin());
    values.emplace_hint(values.end(), std::move(node.key()),
                        script::Value::text(std::move(node.mapped())));
  }
  return values;
}

}  // namespace ot::core
