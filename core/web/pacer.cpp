// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/pacer.h"

#include <algorithm>

namespace ot::core::web {
namespace {

// How often a wait for a turn looks whether the process is stopping.
constexpr std::chrono::milliseconds kStopCheck{100};

}  // namespace

RequestPacer::Turn RequestPacer::take_turn(const RequestStop& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    while (!replies_.empty() && replies_.front() + limit_.window <= now) replies_.pop_front();
    if (out_ + replies_.size() < limit_.requests || stop.ended()) break;
    // A turn still out frees nothing by coming back (its reply counts from then on), so only
    // the oldest reply leaving the window can make room.
    auto wake = now + kStopCheck;
    if (!replies_.empty()) wake = std::min(wake, replies_.front() + limit_.window);
    woken_.wait_until(lock, wake);
  }
  ++out_;
  return Turn(this);
}

void RequestPacer::give_back() {
  const std::lock_guard lock(mutex_);
  --out_;
  replies_.push_back(Clock::now());
  // Only the latest `requests` replies can still hold a turn up.
  while (replies_.size() > limit_.requests) replies_.pop_front();
  woken_.notify_all();
}

const Pacers& process_pacers() {
  static const Pacers pacers{std::make_shared<RequestPacer>(kTmdbLimit),
                             std::make_shared<RequestPacer>(kTvmazeLimit),
                             std::make_shared<RequestPacer>(kOpensubtitlesLimit)};
  return pacers;
}

}  // namespace ot::core::web
