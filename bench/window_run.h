// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of a window benchmark's main: the registered benchmarks run in the real window, over a
// fake application handle whose configuration lives in `work` (and so do the command-line mode's
// settings, away from the user's own), then `work` goes. Returns main's exit status.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"

namespace ot::bench {

inline int run_in_window(const char* name, const std::filesystem::path& work, ot::test::FakeAppHandle*& app,
                         const std::function<void(ot::test::PageSession&)>& run) {
  setenv("XDG_CONFIG_HOME", (work / "xdg").c_str(), 1);
  ot::test::FakeAppHandle handle(work / "config");
  app = &handle;
  ot::commands::TaskRuntime runtime;
  auto ran = ot::test::run_page(handle, runtime, run);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (!ran) {
    std::fprintf(stderr, "%s: %s\n", name, ran.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ot::bench
