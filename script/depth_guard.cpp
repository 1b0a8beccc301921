// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/depth_guard.h"

#include <pthread.h>

#include <algorithm>

namespace ot::script::detail {
namespace {

constexpr std::size_t kSafetyMargin = 64 * 1024;  // for the natives and the C library below us

// The lowest address of this thread's stack, looked up once per thread (it reads /proc for the
// main thread), or 0 when unknown.
std::uintptr_t stack_low() {
  thread_local const std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
  }();
  return low;
}

}  // namespace

StackProbe::StackProbe(std::size_t budget) : base_(here()), budget_(budget) {
  const std::uintptr_t low = stack_low();
  if (low != 0 && low < base_) {
    const std::size_t left = base_ - low;
    budget_ = std::min(budget_, left > kSafetyMargin ? left - kSafetyMargin : 0);
  }
}

}  // namespace ot::script::detail
