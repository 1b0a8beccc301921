// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The task runtime of the window: a fixed pool of workers for asynchronous commands and a
// separate pool for blocking work (file system, dialogs) that grows on demand, so a slow disk or
// an open dialog never starves other commands. Every job catches everything at its edge.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace ot::commands {

// What a caller learns when a job ended by an exception. Fixed, so no value leaks into it.
inline constexpr std::string_view kAbnormalEndText = "the background work ended abnormally";

struct RuntimeOptions {
  std::size_t workers = 0;         // 0: one per hardware thread, at least 2
  std::size_t max_blocking = 512;  // blocking jobs beyond this many wait in line
  std::chrono::milliseconds blocking_keep_alive{10'000};  // idle blocking threads then retire
};

class TaskRuntime {
 public:
  TaskRuntime();
  explicit TaskRuntime(RuntimeOptions options);
  // Waits until every job handed in (and every job those jobs handed in) has finished.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on the task pool. Nothing waits for it; an exception is swallowed at its edge.
  void spawn(std::function<void()> task);
  // Runs `job` on the pool for blocking work, likewise.
  void spawn_blocking(std::function<void()> job);

  // Work that comes in runs of which only the newest counts (a panel's previews: each key makes
  // the renders of the one before stale). Runs `job` as a task, or `skipped` in its place when,
  // by the time it would start, work of another run of the same `series` has been handed in.
  // Newer means handed in later, so each series is handed in from one thread, in its own order.
  void spawn_in_run(std::string_view series, std::uint32_t run, std::function<void()> job,
                    std::function<void()> skipped);

  // Runs `f` as a task and waits for its result (the metadata batches wait on this): the value,
  // or kAbnormalEndText when `f` threw. On a task-pool thread `f` runs in place, so waiting can
  // never deadlock the fixed pool.
  template <typename F>
  [[nodiscard]] auto run_task(F&& f) -> tl::expected<std::invoke_result_t<F&>, std::string> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> job(std::forward<F>(f));
    auto result = job.get_future();
    if (on_task_thread()) {
      job();
    } else {
      auto shared = std::make_shared<std::packaged_task<R()>>(std::move(job));
      spawn([shared] { (*shared)(); });
    }
    try {
      if constexpr (std::is_void_v<R>) {
        result.get();
        return {};
      } else {
        return result.get();
      }
    } catch (...) {
      return tl::make_unexpected(std::string(kAbnormalEndText));
    }
  }

  [[nodiscard]] bool on_task_thread() const;
  [[nodiscard]] bool on_blocking_thread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ot::commands
