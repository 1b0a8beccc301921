// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private: the one depth counter and stack probe that the parser and the evaluator share. The
// counter bounds the nesting the language allows; the probe bounds the native stack actually
// used, whatever the build (sanitizers make frames several times larger) and whatever stack the
// calling thread was given.

#include <cstddef>
#include <cstdint>

namespace ot::script::detail {

class StackProbe {
 public:
  // Allows `budget` bytes below the current frame, or less when the thread's stack ends sooner.
  explicit StackProbe(std::size_t budget);
  [[nodiscard]] bool exhausted() const {
    const std::uintptr_t now = here();  // the stack grows downwards on every platform we build for
    return now < base_ && base_ - now > budget_;
  }

 private:
  [[gnu::noinline]] static std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  std::uintptr_t base_;
  std::size_t budget_;
};

// Counts one level for its lifetime; `too_deep` answers whether the level just entered is past
// `max` levels.
class DepthGuard {
 public:
  explicit DepthGuard(std::uint32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  [[nodiscard]] bool too_deep(std::uint32_t max) const { return depth_ > max; }

 private:
  std::uint32_t& depth_;
};

}  // namespace ot::script::detail
