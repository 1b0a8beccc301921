#pragma once
// Private: the one depth counter and stack probe that the parser and the evaluator share. The
// counter bounds the nesting the language allows; the probe bounds the native stack actually
// used, whatever the build (sanitizers make frames several times larger).

#include <cstddef>
#include <cstdint>

namespace ot::script::detail {

// Where the stack stood when parsing or evaluating began.
class StackProbe {
 public:
  StackProbe() : base_(here()) {}
  [[nodiscard]] std::size_t used() const {
    const auto now = here();
    return now < base_ ? base_ - now : 0;  // the stack grows downwards on every platform we build for
  }

 private:
  [[gnu::noinline]] static std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  std::uintptr_t base_;
};

// Counts one level for its lifetime. `exceeded` answers whether the level just entered passes
// `max` levels or the stack budget.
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
