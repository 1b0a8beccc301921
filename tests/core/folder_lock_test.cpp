// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folder_lock.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

using namespace std::chrono_literals;
using FolderLockTest = test::SandboxedTest;

// The first lock is taken without a bound and the second with 150 ms, which the refusal then
// reports in seconds as 0.15 s.
TEST_F(FolderLockTest, ASecondHolderWaitsForTheFirstUpToTheBound) {
  // Kept in an optional so that the thread below can end the hold early with reset().
  std::optional<FolderLock> first = lock_folder(sandbox_.root()).value();
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox_ / "config.lock"));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_ERR_TEXT(lock_folder(sandbox_.root(), 150ms),
                  "couldn't lock " + (sandbox_ / "config.lock").string() +
                      ": another process has held it for 0.15 s");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);

  // Released during the wait: the waiter gets it.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();
  });
  // The 5 s bound is far above the 100 ms before the release, so a slow machine doesn't fail here.
  EXPECT_OK(lock_folder(sandbox_.root(), 5s));
  release.join();
}

}  // namespace
}  // namespace ot::core
