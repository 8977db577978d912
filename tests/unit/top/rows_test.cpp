// SPDX-License-Identifier: MIT
// Two samples into rows: rates, faults in the interval, orders and filters.
#include "kernel/top/rows.h"

#include <gtest/gtest.h>

namespace kf::top {
namespace {

Reading reading(uint32_t uid, int64_t cpuUsec, int64_t memory, int64_t kills) {
  Reading r;
  r.uid = uid;
  r.own = true;
  r.limits = Limits{20, 1000, 0, 10};
  r.counters.cpuUsec = cpuUsec;
  r.counters.memory = memory;
  r.counters.tasks = 1;
  r.counters.oomKills = kills;
  r.counters.memHits = 0;
  return r;
}

Sample sample(int64_t usec, std::vector<Reading> readings) {
  Sample s;
  s.monotonicUsec = usec;
  s.readings = std::move(readings);
  return s;
}

TEST(Rows, RatesAndFaultsComeFromTheIntervalBetweenTwoSamples) {
  UserNames names;
  const Sample before = sample(0, {reading(1001, 0, 100, 2), reading(1002, 500000, 100, 5)});
  // 1001 used 0.2 s in 1 s; 1002's group was made again (its counters went
  // down) and counts from zero; 1003 is new.
  const Sample now = sample(1000000, {reading(1001, 200000, 950, 3), reading(1002, 100000, 100, 1),
                                      reading(1003, 50, 100, 0)});
  const std::vector<Row> rows = rowsOf(&before, now, names);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(*rows[0].cpuPercent, 20.0);
  EXPECT_EQ(rows[0].newKills, 1);
  EXPECT_DOUBLE_EQ(*rows[1].cpuPercent, 10.0);
  EXPECT_EQ(rows[1].newKills, 1);
  EXPECT_FALSE(rows[2].cpuPercent);  // nothing to compare with
  EXPECT_EQ(rows[2].newKills, 0);
  EXPECT_EQ(rows[0].user, "1001");  // no such user: the uid

  // The first sample alone has no rates.
  EXPECT_FALSE(rowsOf(nullptr, now, names)[0].cpuPercent);
}

TEST(Rows, WithoutTheGroupsCpuTimeTheProcessesGiveThePercentage) {
  Reading a = reading(1001, 0, 0, 0);
  Reading b = a;
  a.counters.cpuUsec.reset();
  b.counters.cpuUsec.reset();
  a.tasks = std::vector<TaskTime>{{10, 1000}};
  b.tasks = std::vector<TaskTime>{{10, 101000}, {11, 50000}};
  const Sample before = sample(0, {a});
  const std::vector<Row> rows = rowsOf(&before, sample(500000, {b}), UserNames{});
  EXPECT_DOUBLE_EQ(*rows[0].cpuPercent, 30.0);
}

TEST(Rows, SortFilterAndNearALimit) {
  std::vector<Row> rows(4);
  for (uint32_t i = 0; i < 4; ++i) {
    rows[i].uid = 1000 + i;
    rows[i].user = std::string("user") + char('d' - i);
    rows[i].limits = Limits{100, 1000, 0, 10};
    rows[i].counters.memory = 100;
  }
  rows[1].cpuPercent = 95;        // near its 100 % of CPU
  rows[2].counters.memory = 900;  // at 90 % of its memory
  rows[3].newRefused = 1;         // a fork refused in the interval
  rows[0].counters.tasks = 8;     // 8 of 10: not near

  sortRows(rows, Key::kMemory, false);
  EXPECT_EQ(rows[0].uid, 1002u);
  sortRows(rows, Key::kFaults, false);
  EXPECT_EQ(rows[0].uid, 1003u);
  sortRows(rows, Key::kUser, false);
  EXPECT_EQ(rows[0].user, "usera");
  sortRows(rows, Key::kUid, true);
  EXPECT_EQ(rows[0].uid, 1003u);

  std::vector<Row> near = rows;
  filterRows(near, "", true);
  ASSERT_EQ(near.size(), 3u);
  for (const Row& row : near) {
    EXPECT_NE(row.uid, 1000u);
  }
  std::vector<Row> named = rows;
  filterRows(named, "userb", false);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].uid, 1002u);
  std::vector<Row> byUid = rows;
  filterRows(byUid, "1001", false);
  ASSERT_EQ(byUid.size(), 1u);
}

}  // namespace
}  // namespace kf::top
