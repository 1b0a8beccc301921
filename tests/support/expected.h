// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Assertions for tl::expected that show the error text when they fail.

#include <gtest/gtest.h>

// Binding `e` to a const reference evaluates it once and keeps a temporary result alive through
// the check. The message is streamed only when the check fails, so `error()` is never read from a
// result that holds a value.
#define EXPECT_OK(e)                                              \
  do {                                                            \
    const auto& ot_e_ = (e);                                      \
    EXPECT_TRUE(ot_e_.has_value()) << "error: " << ot_e_.error(); \
  } while (false)

// A failure returns from the enclosing function, so this fits only functions returning void; use
// it before code that dereferences the result.
#define ASSERT_OK(e)                                              \
  do {                                                            \
    const auto& ot_e_ = (e);                                      \
    ASSERT_TRUE(ot_e_.has_value()) << "error: " << ot_e_.error(); \
  } while (false)

// The branch keeps `*ot_e_` from being read without a value; `v` is then not evaluated either.
// Both failures let the test continue.
#define EXPECT_VALUE(e, v)                                               \
  do {                                                                   \
    const auto& ot_e_ = (e);                                             \
    if (ot_e_.has_value()) {                                             \
      EXPECT_EQ(*ot_e_, (v));                                            \
    } else {                                                             \
      ADD_FAILURE() << "expected a value, got error: " << ot_e_.error(); \
    }                                                                    \
  } while (false)

// The whole error must equal `text`; a matching part is not enough.
#define EXPECT_ERR_TEXT(e, text)                                               \
  do {                                                                         \
    const auto& ot_e_ = (e);                                                   \
    if (ot_e_.has_value()) {                                                   \
      ADD_FAILURE() << "expected the error \"" << (text) << "\", got a value"; \
    } else {                                                                   \
      EXPECT_EQ(ot_e_.error(), (text));                                        \
    }                                                                          \
  } while (false)
