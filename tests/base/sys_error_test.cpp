// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ot::base {
namespace {

TEST(SysError, DescriptionThenNumber) {
  EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sys_error_text(EACCES), "Permission denied (os error 13)");
  // The C library has no description for this number and puts it in its fallback text, so it
  // appears twice.
  EXPECT_EQ(sys_error_text(9999), "Unknown error 9999 (os error 9999)");
  // Set immediately before the call, since other calls may change errno.
  errno = EEXIST;
  EXPECT_EQ(last_sys_error(), "File exists (os error 17)");
}

}  // namespace
}  // namespace ot::base
