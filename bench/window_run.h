// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of a window benchmark's main: the registered benchmarks run in the real window, over a
// fake application handle whose configuration lives in `work` (and so do the command-line mode's
// settings, away from the user's own), then `work` goes. Returns main's exit status.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "commands/runtime.h"
#include "support/fake_app.h"
#include "support/page_window.h"

namespace ot::bench {

// The Rename panel's list emptied, then the files of `folder` loaded through Select Folder, as a
// user does; true once the Original Files card shows `rows` rows.
inline bool load_folder(ot::test::PageSession& page, ot::test::FakeAppHandle& app,
                        const std::filesystem::path& folder, int rows,
                        std::chrono::milliseconds within = std::chrono::seconds(60)) {
  app.fake_dialogs().folder = folder;
  return page.click(".sidebar [data-tab=\"rename\"]") &&
         page.wait_for("!!document.querySelector('.load-menu .list-icon-button')") &&
         page.click(".list-icon-button[title=\"Clear\"]") &&
         page.click(".load-menu .list-icon-button") &&
         page.click(".load-menu-popup button", "Select Folder…") &&
         page.wait_for(
             "document.querySelector('[data-card=\"original\"] .list-card-body')?.dataset.rows === "
             "'" +
                 std::to_string(rows) + "'",
             within);
}

inline int run_in_window(const char* name, const std::filesystem::path& work,
                         ot::test::FakeAppHandle*& app,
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
