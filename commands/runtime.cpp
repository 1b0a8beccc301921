// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ot::commands {
namespace {

// Which pool of which runtime the current thread belongs to, for the run-in-place rule.
thread_local const void* current_pool = nullptr;

// Threads start on demand up to `max_threads`; an idle thread retires after `keep_alive`
// (never when that is zero). Retired threads are joined by the next caller, so none leaks.
class Pool {
 public:
  Pool(const char* thread_name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
      : thread_name_(thread_name),
        max_threads_(std::max<std::size_t>(1, max_threads)),
        keep_alive_(keep_alive) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { stop(); }

  void submit(std::function<void()> job) {
    std::vector<std::thread> retired;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      retired.swap(retired_);
      if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
        wake_.notify_one();
      } else {
        auto& slot = threads_.emplace_back();
        slot = std::thread([this] { work(); });
      }
    }
    for (auto& t : retired) t.join();
  }

  // Lets the workers finish what is queued, then joins them all.
  void stop() {
    std::list<std::thread> threads;
    std::vector<std::thread> retired;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      threads.swap(threads_);
      retired.swap(retired_);
    }
    for (auto& t : threads) t.join();
    for (auto& t : retired) t.join();
  }

  [[nodiscard]] bool is_current() const { return current_pool == this; }

 private:
  void work() {
    current_pool = this;
    pthread_setname_np(pthread_self(), thread_name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) return;
        ++idle_;
        bool woke = true;
        if (keep_alive_.count() == 0) {
          wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        } else {
          woke = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
        }
        --idle_;
        if (!woke) {
          retire_self();
          return;
        }
        continue;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Each job guards itself; this only keeps a fault from killing the worker.
      }
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
    }
  }

  // Called with the lock held: hands this thread's handle to whoever submits or stops next.
  void retire_self() {
    const auto self = std::this_thread::get_id();
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == self) {
        retired_.push_back(std::move(*it));
        threads_.erase(it);
        return;
      }
    }
  }

  const char* thread_name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::vector<std::thread> retired_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The runs of one series: the run last handed in, and how often that changed. A job compares the
// count it was handed in under with the count when it starts.
struct Series {
  std::uint32_t run = 0;
  std::atomic<std::uint64_t> changes{0};
};

// Series are named by the page; beyond this many, further names run their work unskipped.
constexpr std::size_t kMaxSeries = 16;

std::size_t default_workers() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

struct TaskRuntime::Impl {
  explicit Impl(const RuntimeOptions& o)
      : tasks("ot-task", o.workers == 0 ? default_workers() : o.workers,
              std::chrono::milliseconds(0)),
        blocking("ot-blocking", o.max_blocking, o.blocking_keep_alive) {}

  // Every job counts as pending from hand-in to end, so the destructor can wait for the jobs
  // that jobs hand in too: a child is counted before its parent stops counting.
  void submit(Pool& pool, std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    pool.submit([this, job = std::move(job)]() mutable {
      {
        // The job's captured state goes with it, before the job stops counting.
        auto run = std::move(job);
        try {
          run();
        } catch (...) {
          // The edge of every job: nothing escapes into the pool.
        }
      }
      std::lock_guard lock(mutex);
      if (--pending == 0) all_done.notify_all();
    });
  }

  void wait_idle() {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [this] { return pending == 0; });
  }

  // The series of `name`, with `run` recorded as its newest; null when there is no room for it.
  std::shared_ptr<Series> series_for(std::string_view name, std::uint32_t run,
                                     std::uint64_t& changes) {
    std::lock_guard lock(series_mutex);
    auto it = series.find(name);
    if (it == series.end()) {
      if (series.size() >= kMaxSeries) return nullptr;
      it = series.emplace(std::string(name), std::make_shared<Series>()).first;
      it->second->run = run;
    } else if (it->second->run != run) {
      it->second->run = run;
      it->second->changes.fetch_add(1, std::memory_order_release);
    }
    changes = it->second->changes.load(std::memory_order_relaxed);
    return it->second;
  }

  Pool tasks;
  Pool blocking;
  std::mutex series_mutex;
  std::map<std::string, std::shared_ptr<Series>, std::less<>> series;
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t pending = 0;
};

TaskRuntime::TaskRuntime() : TaskRuntime(RuntimeOptions{}) {}

TaskRuntime::TaskRuntime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

TaskRuntime::~TaskRuntime() {
  impl_->wait_idle();
  impl_->tasks.stop();
  impl_->blocking.stop();
}

void TaskRuntime::spawn(std::function<void()> task) {
  impl_->submit(impl_->tasks, std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> job) {
  impl_->submit(impl_->blocking, std::move(job));
}

void TaskRuntime::spawn_in_run(std::string_view series, std::uint32_t run,
                               std::function<void()> job, std::function<void()> skipped) {
  std::uint64_t changes = 0;
  auto runs = impl_->series_for(series, run, changes);
  if (!runs) {
    spawn(std::move(job));
    return;
  }
  spawn([runs = std::move(runs), changes, job = std::move(job), skipped = std::move(skipped)] {
    if (runs->changes.load(std::memory_order_acquire) == changes) {
      job();
    } else {
      skipped();
    }
  });
}

bool TaskRuntime::on_task_thread() const {
  return impl_->tasks.is_current();
}

bool TaskRuntime::on_blocking_thread() const {
  return impl_->blocking.is_current();
}

}  // namespace ot::commands
