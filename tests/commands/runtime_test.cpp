// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected.h"

namespace ot::commands {
namespace {

using namespace std::chrono_literals;

int threads_named(std::string_view name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ++n;
  }
  return n;
}

// Hands `f` to the blocking pool; the future holds what it returned, or a broken promise when
// it threw (the job's state, the promise included, goes at the job's edge).
template <typename F>
auto on_blocking_pool(TaskRuntime& rt, F f) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  rt.spawn_blocking([done, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return result;
}

bool broken_promise(std::future<int> result) {
  try {
    result.get();
  } catch (const std::future_error& e) {
    return e.code() == std::future_errc::broken_promise;
  }
  return false;
}

TEST(TaskRuntime, JobsRunOnTheirOwnPools) {
  TaskRuntime rt;
  std::promise<std::pair<bool, bool>> task_where, blocking_where;
  rt.spawn([&] { task_where.set_value({rt.on_task_thread(), rt.on_blocking_thread()}); });
  rt.spawn_blocking([&] {
    blocking_where.set_value({rt.on_task_thread(), rt.on_blocking_thread()});
  });
  EXPECT_EQ(task_where.get_future().get(), std::make_pair(true, false));
  EXPECT_EQ(blocking_where.get_future().get(), std::make_pair(false, true));
  EXPECT_FALSE(rt.on_task_thread());
  EXPECT_FALSE(rt.on_blocking_thread());
}

TEST(TaskRuntime, WaitingForATaskGivesTheValueOrTheAbnormalEndText) {
  TaskRuntime rt;
  EXPECT_VALUE(rt.run_task([] { return std::string("done"); }), "done");
  EXPECT_OK(rt.run_task([] {}));
  EXPECT_ERR_TEXT(rt.run_task([]() -> int { throw std::runtime_error("secret detail"); }),
                  std::string(kAbnormalEndText));
  EXPECT_ERR_TEXT(rt.run_task([] { throw 7; }), std::string(kAbnormalEndText));
}

TEST(TaskRuntime, ABlockingJobsThrowStopsAtItsEdge) {
  TaskRuntime rt(RuntimeOptions{.workers = 1, .max_blocking = 1});
  EXPECT_TRUE(broken_promise(
      on_blocking_pool(rt, []() -> int { throw std::runtime_error("secret detail"); })));
  EXPECT_TRUE(broken_promise(on_blocking_pool(rt, []() -> int { throw 7; })));
  EXPECT_EQ(on_blocking_pool(rt, [] { return 42; }).get(), 42);
}

TEST(TaskRuntime, AThrowingJobLeavesItsWorkerAlive) {
  TaskRuntime rt(RuntimeOptions{.workers = 1, .max_blocking = 1});
  for (int i = 0; i < 3; ++i) {
    rt.spawn([] { throw std::runtime_error("x"); });
    rt.spawn_blocking([] { throw std::logic_error("y"); });
  }
  EXPECT_VALUE(rt.run_task([] { return 1; }), 1);
  EXPECT_EQ(on_blocking_pool(rt, [] { return 2; }).get(), 2);
}

TEST(TaskRuntime, WaitingFromInsideItsOwnPoolRunsInPlace) {
  // One thread per pool: waiting for the same pool from inside it would deadlock otherwise.
  TaskRuntime rt(RuntimeOptions{.workers = 1, .max_blocking = 1});
  auto nested = rt.run_task([&] {
    auto inner = rt.run_task([&] { return rt.on_task_thread(); });
    return inner.value_or(false);
  });
  EXPECT_VALUE(nested, true);
}

TEST(TaskRuntime, TheOnlyBlockingThreadWaitsForTasksAndQueuesItsOwnJobs) {
  // A task waited for from the blocking pool runs on the task pool; a blocking job handed in
  // from the only blocking thread waits in line and then runs on that same thread.
  TaskRuntime rt(RuntimeOptions{.workers = 1, .max_blocking = 1});
  auto outer = on_blocking_pool(rt, [&] {
    const auto id = std::this_thread::get_id();
    auto task =
        rt.run_task([&] { return rt.on_task_thread() && std::this_thread::get_id() != id; });
    auto next = on_blocking_pool(
        rt, [&rt, id] { return rt.on_blocking_thread() && std::this_thread::get_id() == id; });
    return std::make_pair(task.value_or(false), std::move(next));
  });
  auto [task_on_its_pool, next] = outer.get();
  EXPECT_TRUE(task_on_its_pool);
  EXPECT_TRUE(next.get());
}

TEST(TaskRuntime, BlockingPoolGrowsWhileTheTaskPoolStaysFixed) {
  // Eight blocking jobs that each wait until all eight run at the same time (or give up).
  constexpr int kJobs = 8;
  TaskRuntime rt(RuntimeOptions{.workers = 1});
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::atomic<int> saw_all{0};
  for (int i = 0; i < kJobs; ++i) {
    rt.spawn_blocking([&] {
      std::unique_lock lock(m);
      ++running;
      cv.notify_all();
      if (cv.wait_for(lock, 5s, [&] { return running == kJobs; })) ++saw_all;
    });
  }
  // Meanwhile the single task worker is free for other work.
  EXPECT_VALUE(rt.run_task([] { return 3; }), 3);
  EXPECT_EQ(threads_named("ot-task"), 1);
  std::unique_lock lock(m);
  cv.wait_for(lock, 5s, [&] { return running == kJobs; });
  lock.unlock();
  for (int i = 0; i < 500 && saw_all.load() < kJobs; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(saw_all.load(), kJobs);
}

TEST(TaskRuntime, IdleBlockingThreadsRetire) {
  TaskRuntime rt(RuntimeOptions{.workers = 1, .max_blocking = 4, .blocking_keep_alive = 20ms});
  on_blocking_pool(rt, [] {}).get();
  EXPECT_EQ(threads_named("ot-blocking"), 1);
  for (int i = 0; i < 100 && threads_named("ot-blocking") > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("ot-blocking"), 0);
  EXPECT_EQ(on_blocking_pool(rt, [] { return 9; }).get(), 9);  // and a new one starts when needed
}

TEST(TaskRuntime, WorkOfARunIsSkippedOnceANewerRunOfItsSeriesIsHandedIn) {
  // With the only worker held, everything waits in line; then what ran and what was skipped.
  struct Job {
    std::string series;
    std::uint32_t run;
    bool runs;
  };
  const std::vector<Job> jobs = {
      {"preview", 1, false}, {"preview", 1, false},  // run 2 came after them
      {"list", 1, true},                             // another series is left alone
      {"preview", 2, false},                         // so did run 1 again: the page started over
      {"preview", 1, true},  {"preview", 1, true},   // the newest, both its jobs
      {"list", 1, true},
  };
  TaskRuntime rt(RuntimeOptions{.workers = 1});
  std::promise<void> release;
  rt.spawn([held = release.get_future().share()] { held.wait(); });
  std::mutex m;
  std::vector<std::string> outcomes(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    rt.spawn_in_run(
        jobs[i].series, jobs[i].run,
        [&, i] {
          std::lock_guard lock(m);
          outcomes[i] = "ran";
        },
        [&, i] {
          std::lock_guard lock(m);
          outcomes[i] = "skipped";
        });
  }
  release.set_value();
  EXPECT_VALUE(rt.run_task([] { return 0; }), 0);  // behind every job above
  std::lock_guard lock(m);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i], jobs[i].runs ? "ran" : "skipped");
  }
}

TEST(TaskRuntime, WorkOfASeriesBeyondTheLastRoomIsNeverSkipped) {
  // The series are named by the page: a page that names many more keeps no more.
  TaskRuntime rt(RuntimeOptions{.workers = 1});
  std::promise<void> release;
  rt.spawn([held = release.get_future().share()] { held.wait(); });
  std::atomic<int> ran{0}, skipped{0};
  for (int series = 0; series < 40; ++series) {
    const std::string name = std::to_string(series);
    for (std::uint32_t run = 1; run <= 2; ++run) {
      rt.spawn_in_run(
          name, run, [&] { ++ran; }, [&] { ++skipped; });
    }
  }
  release.set_value();
  EXPECT_VALUE(rt.run_task([] { return 0; }), 0);
  EXPECT_EQ(skipped.load(), 16);  // run 1 of each series that has room
  EXPECT_EQ(ran.load(), 80 - 16);
}

TEST(TaskRuntime, DestructionWaitsForJobsAndTheJobsTheyStart) {
  std::atomic<int> finished{0};
  {
    TaskRuntime rt(RuntimeOptions{.workers = 2});
    for (int i = 0; i < 4; ++i) {
      rt.spawn([&] {
        std::this_thread::sleep_for(5ms);
        rt.spawn_blocking([&] {
          std::this_thread::sleep_for(5ms);
          rt.spawn_blocking([&] { ++finished; });
          ++finished;
        });
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 12);
}

}  // namespace
}  // namespace ot::commands
