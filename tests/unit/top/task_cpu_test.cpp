// SPDX-License-Identifier: MIT
// The CPU time of a group's processes, where the group keeps none.
#include "kernel/top/task_cpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace kf::top {
namespace {

TEST(TaskCpu, StatTicksCountsFieldsAfterTheLastParenthesisOfTheName) {
  // A name may hold spaces and parentheses.
  const char* stat =
      "4242 (php (fpm) x) R 1 4242 4242 0 -1 4194560 120 0 0 0 170 33 0 0 20 0 1 0 9000 "
      "10000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  int64_t ticks = 0;
  ASSERT_TRUE(statTicks(stat, ticks));
  EXPECT_EQ(ticks, 170 + 33);
  EXPECT_FALSE(statTicks("4242 (cut", ticks));
  EXPECT_FALSE(statTicks("4242 (x) R 1 2", ticks));
}

TEST(TaskCpu, GainedCountsWhatProcessesGainedAndAllOfNewOnes) {
  const std::vector<TaskTime> before = {{10, 1000}, {20, 5000}, {30, 700}};
  // 10 gained 500, 20 exited (lost), 25 is new (all 300), 30 unchanged.
  const std::vector<TaskTime> now = {{10, 1500}, {25, 300}, {30, 700}};
  EXPECT_EQ(gainedUsec(before, now), 800);
  EXPECT_EQ(gainedUsec({}, now), 2500);
  EXPECT_EQ(gainedUsec(before, {}), 0);
  // A pid used again by a process with less time than the old one had.
  EXPECT_EQ(gainedUsec(std::vector<TaskTime>{{10, 9000}}, std::vector<TaskTime>{{10, 100}}), 0);
}

}  // namespace
}  // namespace kf::top
