// SPDX-License-Identifier: GPL-3.0-or-later
// The label check's sample: each test's expected label is the first word of its name.
#include "layout/labels/wrapper.h"

int plain_helper() {
  return 1;
}

int forking_helper() {
  return ::fork();
}

int helper_of_a_helper() {
  return forking_helper();
}

// A definition on one line, as clang-format may leave a short one.
// clang-format off
int single_line_helper() { return 2; }
// clang-format on

int on_another_file_system() {
  return 0;
}

class Quiet : public ::testing::Test {};

class Busy : public ::testing::Test {
 protected:
  Apart apart_;
};

TEST(Labels, UnitComputesAlone) {
  EXPECT_EQ(plain_helper() + single_line_helper(), 3);
}

TEST(Labels, IntegrationForksItself) {
  EXPECT_GE(::fork(), 0);
}

TEST(Labels, IntegrationThroughALocalHelper) {
  EXPECT_GE(helper_of_a_helper(), 0);
}

TEST(Labels, IntegrationThroughAHeader) {
  EXPECT_GE(Apart().start(), 0);
}

// A call whose name only ends in a word of the marks starts nothing.
TEST(Labels, UnitCallsAFunctionNamedLikeAMark) {
  EXPECT_EQ(on_another_file_system(), 0);
}

TEST_F(Quiet, UnitInAQuietFixture) {}

TEST_F(Busy, IntegrationThroughItsFixture) {}

// A name too long for one line is wrapped after the fixture.
// clang-format off
TEST_F(Busy,
       IntegrationWithANameOnTwoLines) {}
// clang-format on

class Param : public ::testing::TestWithParam<int> {};

TEST_P(Param, UnitParametrised) {}
