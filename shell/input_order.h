// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a person's keys and clicks in the order they were made. WebKit hands a view's key events
// to the page one at a time, each once the page has taken the one before, but a click goes at
// once: when the page falls behind a fast typist (a busy machine), a click reaches it ahead of
// keys typed before it, and those keys land in whatever the click focused. So a click that comes
// while keys may still be on their way waits, with all input after it, until the page has taken
// every key before it.
//
// The page counts the key presses it has taken; the window asks for that count while a click
// waits. The two counts can part (a key an input method kept, a page loaded anew): when the
// page's count stops moving for a while, the click goes anyway and the counts are matched again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace ot::shell {

template <class Event>
class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Kind {
    KeyPress,  // a key pressed: the page counts it
    Press,     // a button pressed or a touch begun: it may move the focus
    Other,     // any other input: releases, motion, scrolls
  };
  enum class Route {
    Pass,        // hand the event on now
    Held,        // kept (a copy), behind a click that waits
    HeldAndAsk,  // kept, and a click began to wait: ask the page for its count
  };

  // How long the page's count may stay put before a waiting click goes anyway, and how long a
  // click waits at most.
  static constexpr std::chrono::milliseconds kStall{1000};
  static constexpr std::chrono::milliseconds kLongest{5000};

  // `keep` copies an event to hold it; `hand_on` gives a held event to the view and frees it;
  // `drop` frees a held event that will never be handed on.
  InputOrder(std::function<Event(const Event&)> keep, std::function<void(Event&&)> hand_on,
             std::function<void(Event&&)> drop)
      : keep_(std::move(keep)), hand_on_(std::move(hand_on)), drop_(std::move(drop)) {}
  ~InputOrder() { clear(); }
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // An input event for the view, from the display.
  Route arrived(Kind kind, const Event& event, Clock::time_point now) {
    if (!held_.empty()) {
      held_.emplace_back(kind, keep_(event));
      return Route::Held;
    }
    if (kind == Kind::Press && passed_ > confirmed_) {
      held_.emplace_back(kind, keep_(event));
      begin_wait(now);
      return Route::HeldAndAsk;
    }
    if (kind == Kind::KeyPress) ++passed_;
    return Route::Pass;
  }

  // The page's answer while a click waits: the key presses it has taken so far, or a negative
  // count when it keeps none (no page yet). Hands on what may go now; true when the page must be
  // asked again.
  bool answered(std::int64_t taken, Clock::time_point now) {
    if (held_.empty()) return false;
    if (taken < 0) {
      confirmed_ = passed_;
    } else {
      if (taken != last_taken_) {
        last_taken_ = taken;
        moved_ = now;
      }
      std::int64_t page = taken + offset_;
      // Counted more than it was given (keys that came some other way): match the counts.
      if (page > passed_) {
        offset_ = passed_ - taken;
        page = passed_;
      }
      if (page > confirmed_) confirmed_ = page;
      if (confirmed_ < passed_) {
        if (now - moved_ < kStall && now - since_ < kLongest) return true;
        // The rest is not coming: the page's count is behind the window's for good.
        offset_ = passed_ - taken;
        confirmed_ = passed_;
      }
    }
    return release(now);
  }

  bool waiting() const { return !held_.empty(); }

  // Drops what is held (the view is going).
  void clear() {
    while (!held_.empty()) {
      drop_(std::move(held_.front().second));
      held_.pop_front();
    }
  }

 private:
  void begin_wait(Clock::time_point now) {
    since_ = moved_ = now;
    last_taken_ = -1;
  }

  // Hands on the held events in order, up to a click that must wait in its turn (keys handed on
  // just before it are not known to be taken); true when it does.
  bool release(Clock::time_point now) {
    while (!held_.empty()) {
      auto& [kind, event] = held_.front();
      if (kind == Kind::Press && passed_ > confirmed_) {
        begin_wait(now);
        return true;
      }
      if (kind == Kind::KeyPress) ++passed_;
      Event next = std::move(event);
      held_.pop_front();
      hand_on_(std::move(next));
    }
    return false;
  }

  std::function<Event(const Event&)> keep_;
  std::function<void(Event&&)> hand_on_;
  std::function<void(Event&&)> drop_;
  std::deque<std::pair<Kind, Event>> held_;
  std::int64_t passed_ = 0;     // key presses handed to the view
  std::int64_t confirmed_ = 0;  // of those, how many the page is known to have taken
  std::int64_t offset_ = 0;     // the window's count less the page's, when both agree
  std::int64_t last_taken_ = -1;
  Clock::time_point since_{}, moved_{};
};

}  // namespace ot::shell
