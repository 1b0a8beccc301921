// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Error propagation for tl::expected: the callee's error is handed up as it is (moved).
// Depends on nothing but the expected type itself, so every library can use it. `__extension__`
// keeps statement expressions legal under -Wpedantic -Werror on both compilers.

#include <tl/expected.hpp>  // tl::make_unexpected
#include <utility>          // std::move

// Yields the value of `expr`, or returns its error from the enclosing function.
#define OT_TRY(expr)                                                 \
  __extension__({                                                    \
    auto ot_try_result_ = (expr);                                    \
    if (!ot_try_result_) {                                           \
      return tl::make_unexpected(std::move(ot_try_result_).error()); \
    }                                                                \
    std::move(ot_try_result_).value();                               \
  })

// For tl::expected<void, E>: returns the error from the enclosing function, if any.
#define OT_TRY_VOID(expr)                                            \
  do {                                                               \
    auto ot_try_result_ = (expr);                                    \
    if (!ot_try_result_) {                                           \
      return tl::make_unexpected(std::move(ot_try_result_).error()); \
    }                                                                \
  } while (false)
