// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A test header that starts a process, for the label check's sample.
#include <unistd.h>

inline int run_apart() {
  return ::fork();
}
