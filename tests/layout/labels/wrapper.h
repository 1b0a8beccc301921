// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starts no process itself, but through what it includes.
#include "layout/labels/spawner.h"

class Apart {
 public:
  int start() { return run_apart(); }
};
