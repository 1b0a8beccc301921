// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ot::base {
namespace {

TEST(AsciiLower, ChangesOnlyAToZ) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"TMDB", "tmdb"},
      {"AzZa@[`{", "azza@[`{"},          // the neighbours of both ranges stay
      {"\xC3\x84rger", "\xC3\x84rger"},  // Ä is not ASCII
      {"\xFF"
       "A",
       "\xFF"
       "a"},  // nor are stray bytes
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ot::base
