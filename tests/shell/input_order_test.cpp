// SPDX-License-Identifier: GPL-3.0-or-later
// Keys and clicks reach the page in the order they were made: a click that comes while keys may
// still be on their way waits, with whatever follows it, until the page has taken those keys.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/input_order.h"

namespace ot::test {
namespace {

using Order = shell::InputOrder<std::string>;
using Kind = Order::Kind;
using Route = Order::Route;
using namespace std::chrono_literals;

// The window's side: events are names; what reaches the view is recorded in order.
struct Window {
  std::vector<std::string> view;
  std::vector<std::string> dropped;
  Order order{[](const std::string& e) { return e; },
              [this](std::string&& e) { view.push_back(e); },
              [this](std::string&& e) { dropped.push_back(e); }};
  Order::Clock::time_point now{};

  Route input(Kind kind, const std::string& name) {
    const Route route = order.arrived(kind, name, now);
    if (route == Route::Pass) view.push_back(name);
    return route;
  }
  void keys(int n, const std::string& prefix = "k") {
    for (int i = 0; i < n; ++i) input(Kind::KeyPress, prefix + std::to_string(i));
  }
  bool answer(int taken, std::chrono::milliseconds later = 5ms) {
    now += later;
    return order.answered(taken, now);
  }
};

TEST(InputOrder, AClickWithNoKeysBeforeItGoesAtOnce) {
  Window w;
  EXPECT_EQ(w.input(Kind::Other, "move"), Route::Pass);
  EXPECT_EQ(w.input(Kind::Press, "click"), Route::Pass);
  EXPECT_EQ(w.input(Kind::Other, "release"), Route::Pass);
  EXPECT_FALSE(w.order.waiting());
  EXPECT_EQ(w.view, (std::vector<std::string>{"move", "click", "release"}));
}

TEST(InputOrder, AClickAfterKeysWaitsWithWhatFollowsUntilThePageHasTakenThem) {
  Window w;
  w.keys(3);
  EXPECT_EQ(w.input(Kind::Press, "click"), Route::HeldAndAsk);
  EXPECT_EQ(w.input(Kind::Other, "release"), Route::Held);
  EXPECT_EQ(w.input(Kind::KeyPress, "after"), Route::Held);
  EXPECT_TRUE(w.answer(1));  // behind: ask again
  EXPECT_TRUE(w.answer(2));
  EXPECT_FALSE(w.answer(3));
  EXPECT_EQ(w.view, (std::vector<std::string>{"k0", "k1", "k2", "click", "release", "after"}));
  // Once the page is known to have every key, the next click goes at once; a key after the
  // released ones makes the one after that wait again.
  EXPECT_EQ(w.input(Kind::Press, "again"), Route::HeldAndAsk);
  EXPECT_FALSE(w.answer(4));
  EXPECT_EQ(w.input(Kind::Press, "third"), Route::Pass);
}

TEST(InputOrder, AHeldClickAfterHeldKeysWaitsInItsTurn) {
  Window w;
  w.keys(1);
  w.input(Kind::Press, "click");
  w.input(Kind::KeyPress, "typed");
  w.input(Kind::Press, "second");
  w.input(Kind::Other, "release");
  EXPECT_TRUE(w.answer(1));  // "typed" went on; "second" waits for it
  EXPECT_EQ(w.view, (std::vector<std::string>{"k0", "click", "typed"}));
  EXPECT_FALSE(w.answer(2));
  EXPECT_EQ(w.view, (std::vector<std::string>{"k0", "click", "typed", "second", "release"}));
}

TEST(InputOrder, CountsThatPartAreMatchedAgain) {
  struct Case {
    const char* name;
    int keys;             // typed before the click
    int answer;           // what the page says, again and again
    bool goes_on_stall;   // the click waits until the page's count has stood still
    int then_keys;        // typed after the click went
    int answer_for_next;  // the page's count that lets the next click go
  };
  const Case cases[] = {
      // A key an input method kept: the page is one behind from then on.
      {"the page missed a key", 3, 2, true, 2, 4},
      // A page loaded anew counts from nothing.
      {"the page counts anew", 5, 0, true, 1, 1},
      // Keys the page counted that the window never gave it.
      {"the page counted more", 2, 4, false, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.keys(c.keys);
    ASSERT_EQ(w.input(Kind::Press, "click"), Route::HeldAndAsk);
    if (c.goes_on_stall) {
      EXPECT_TRUE(w.answer(c.answer, 10ms));
      EXPECT_TRUE(w.answer(c.answer, Order::kStall / 2));
      EXPECT_FALSE(w.answer(c.answer, Order::kStall / 2 + 1ms));
    } else {
      EXPECT_FALSE(w.answer(c.answer));
    }
    EXPECT_EQ(w.view.back(), "click");
    w.keys(c.then_keys, "t");
    ASSERT_EQ(w.input(Kind::Press, "next"), Route::HeldAndAsk);
    EXPECT_TRUE(w.answer(c.answer_for_next - 1));
    EXPECT_FALSE(w.answer(c.answer_for_next));
    EXPECT_EQ(w.view.back(), "next");
  }
}

TEST(InputOrder, AClickWaitsAtMostTheLongestEvenWhileKeysTrickleIn) {
  Window w;
  w.keys(1000);
  w.input(Kind::Press, "click");
  int taken = 0;
  while (w.answer(++taken, 100ms)) ASSERT_LT(taken, 1000);
  EXPECT_LE(taken, Order::kLongest / 100ms);
  EXPECT_EQ(w.view.back(), "click");
}

TEST(InputOrder, NoCountFromThePageLetsTheClickGo) {
  Window w;
  w.keys(2);
  w.input(Kind::Press, "click");
  EXPECT_FALSE(w.answer(-1));
  EXPECT_EQ(w.view.back(), "click");
}

TEST(InputOrder, WhatIsHeldWhenTheWindowGoesIsDropped) {
  Window w;
  w.keys(1);
  w.input(Kind::Press, "click");
  w.input(Kind::Other, "release");
  w.order.clear();
  EXPECT_EQ(w.dropped, (std::vector<std::string>{"click", "release"}));
  EXPECT_FALSE(w.order.waiting());
}

}  // namespace
}  // namespace ot::test
