// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <utility>

namespace ot::base {
namespace {

// F_GETFD fails on a closed descriptor and changes nothing on an open one. It looks at the number
// alone: if a closed number were reused, it would count as open again.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesEachDescriptorOnceAndOnlyWhenItOwnsIt) {
  struct Case {
    std::string_view name;
    std::function<void(int a, int b)> act;  // a and b are two open descriptors
    bool a_open, b_open;                    // afterwards
  };
  // Holders are locals of each lambda, so their destructors have run by the time a_open and b_open
  // are compared.
  const Case cases[] = {
      {"empty",
       [](int, int) {
         const UniqueFd none;
         EXPECT_FALSE(none);
         EXPECT_EQ(none.get(), -1);
       },
       true, true},
      {"closed when the holder goes",
       [](int a, int) {
         const UniqueFd held(a);
         EXPECT_TRUE(held);
         EXPECT_EQ(held.get(), a);
       },
       false, true},
      {"release gives it up open",
       [](int a, int) {
         UniqueFd held(a);
         EXPECT_EQ(held.release(), a);
         EXPECT_FALSE(held);
       },
       true, true},
      {"reset closes the old one",
       [](int a, int b) {
         UniqueFd held(a);
         held.reset(b);
         // Checked while b is still held; the release that follows then keeps the destructor from
         // closing it.
         EXPECT_TRUE(is_open(b));
         EXPECT_EQ(held.release(), b);
       },
       false, true},
      {"reset to the same one keeps it",
       [](int a, int) {
         UniqueFd held(a);
         // Closing the old descriptor without comparing first would leave the holder with a closed
         // number.
         held.reset(a);
         EXPECT_EQ(held.release(), a);
       },
       true, true},
      {"a move hands it on",
       [](int a, int) {
         UniqueFd from(a);
         UniqueFd to(std::move(from));
         EXPECT_FALSE(from);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
         EXPECT_EQ(to.get(), a);
         EXPECT_TRUE(is_open(a));
       },
       false, true},
      {"move assignment closes what the target held",
       [](int a, int b) {
         UniqueFd from(a);
         UniqueFd to(b);
         to = std::move(from);
         // Checked before the holders go, because their destructors would close b anyway and hide
         // a late close.
         EXPECT_FALSE(is_open(b));
         EXPECT_EQ(to.get(), a);
       },
       false, false},
      {"self-move keeps it",
       [](int a, int) {
         UniqueFd held(a);
         // Moving through a reference avoids the compiler warning that a plain self-move can
         // raise.
         UniqueFd& alias = held;
         held = std::move(alias);
         EXPECT_EQ(held.release(), a);
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    c.act(fds[0], fds[1]);
    EXPECT_EQ(is_open(fds[0]), c.a_open);
    EXPECT_EQ(is_open(fds[1]), c.b_open);
    for (const int fd : fds) {
      // Closes what the case left open, so descriptors do not pile up from row to row.
      if (is_open(fd)) ::close(fd);
    }
  }
}

}  // namespace
}  // namespace ot::base
