// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/render.h"

#include "core/format/expression.h"
#include "core/string_bindings.h"

namespace ot::commands {

// Two steps that can each fail: a bad expression stops the call before the bindings are copied,
// and formatting can still fail with these values. Either error is answered as its text alone.
Answer render_expression(const std::string& expression,
                         const std::map<std::string, std::string>& bindings) {
  auto compiled = core::format::ExpressionFormat::compile(expression);
  if (!compiled) return tl::make_unexpected(compiled.error().text());
  auto rendered =
      compiled->format(core::string_bindings(core::Bindings(bindings.begin(), bindings.end())));
  if (!rendered) return tl::make_unexpected(rendered.error().text());
  return core::Json(std::move(*rendered));
}

}  // namespace ot::commands
