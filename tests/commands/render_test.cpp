// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/render.h"

#include <gtest/gtest.h>

namespace ot::commands {
namespace {

// Checks that rendering answers a JSON string on success, and otherwise an error that quotes the
// expression, both for an unclosed brace and for {Name}, which does not match the key name.
TEST(RenderExpression, AnswersTheTextOrTheDisplayText) {
  const auto ok = render_expression("{name}.{ext}", {{"name", "a"}, {"ext", "mkv"}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(*ok, core::Json("a.mkv"));
  EXPECT_EQ(render_expression("{name", {}).error(),
            "syntax error in expression `{name`: missing '}'");
  EXPECT_EQ(render_expression("{Name}", {{"name", "a"}}).error(),
            "expression yields empty value: {Name}");
}

}  // namespace
}  // namespace ot::commands
