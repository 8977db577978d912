// SPDX-License-Identifier: MIT
// The kernel's file texts as v1 and v2 groups hold them, into counters.
#include "kernel/top/counters.h"

#include <gtest/gtest.h>

namespace kf::top {
namespace {

// As a v1 group of kernel 6.x holds them (cpuacct in the cpu hierarchy).
V1Texts v1Group() {
  V1Texts t;
  t.cpuStat = "nr_periods 31\nnr_throttled 30\nthrottled_time 2395780123\nnr_bursts 0\nburst_time 0\n";
  t.cpuacctUsage = "4000123456\n";
  t.memUsage = "217088\n";
  t.memswUsage = "1265664\n";
  t.memFailcnt = "36\n";
  t.oomControl = "oom_kill_disable 0\nunder_oom 0\noom_kill 1\n";
  t.pidsCurrent = "3\n";
  t.pidsEvents = "max 4\n";
  return t;
}

V2Texts v2Group() {
  V2Texts t;
  t.cpuStat = "usage_usec 812345\nuser_usec 800000\nsystem_usec 12345\ncore_sched.force_idle_usec 0\n"
              "nr_periods 20\nnr_throttled 16\nthrottled_usec 1600000\nnr_bursts 0\nburst_usec 0\n";
  t.memCurrent = "67100672\n";
  t.swapCurrent = "4096\n";
  t.memEvents = "low 0\nhigh 0\nmax 12\noom 3\noom_kill 2\noom_group_kill 0\n";
  t.pidsCurrent = "5\n";
  t.pidsEvents = "max 7\n";
  return t;
}

TEST(Counters, V1GroupGivesEveryCounterInMicrosecondsAndBytes) {
  const Counters c = parseV1(v1Group());
  EXPECT_EQ(c.cpuUsec, 4000123);
  EXPECT_EQ(c.memory, 217088);
  EXPECT_EQ(c.swap, 1265664 - 217088);  // memsw counts memory and swap together
  EXPECT_EQ(c.tasks, 3);
  EXPECT_EQ(c.memHits, 36);
  EXPECT_EQ(c.oomEvents, std::nullopt);  // v1 keeps no count of them
  EXPECT_EQ(c.oomKills, 1);
  EXPECT_EQ(c.periods, 31);
  EXPECT_EQ(c.throttled, 30);
  EXPECT_EQ(c.throttledUsec, 2395780);
  EXPECT_EQ(c.forksRefused, 4);
}

TEST(Counters, V2GroupGivesEveryCounter) {
  const Counters c = parseV2(v2Group());
  EXPECT_EQ(c.cpuUsec, 812345);
  EXPECT_EQ(c.memory, 67100672);
  EXPECT_EQ(c.swap, 4096);
  EXPECT_EQ(c.tasks, 5);
  EXPECT_EQ(c.memHits, 12);
  EXPECT_EQ(c.oomEvents, 3);  // "oom", not the "oom_kill" line after it
  EXPECT_EQ(c.oomKills, 2);
  EXPECT_EQ(c.periods, 20);
  EXPECT_EQ(c.throttled, 16);
  EXPECT_EQ(c.throttledUsec, 1600000);
  EXPECT_EQ(c.forksRefused, 7);
}

TEST(Counters, WhatTheKernelDoesNotKeepIsAbsentNotZero) {
  V1Texts v1 = v1Group();
  v1.cpuacctUsage.reset();                             // cpuacct in a hierarchy of its own
  v1.memswUsage.reset();                               // no swap accounting
  v1.oomControl = "oom_kill_disable 0\nunder_oom 0\n";  // before 4.13
  const Counters c1 = parseV1(v1);
  EXPECT_EQ(c1.cpuUsec, std::nullopt);
  EXPECT_EQ(c1.swap, std::nullopt);
  EXPECT_EQ(c1.oomKills, std::nullopt);
  EXPECT_EQ(c1.memory, 217088);

  // A slice whose cpu controller is off has the core cpu.stat only.
  V2Texts v2 = v2Group();
  v2.cpuStat = "usage_usec 99\nuser_usec 90\nsystem_usec 9\n";
  v2.pidsCurrent.reset();
  v2.pidsEvents.reset();
  const Counters c2 = parseV2(v2);
  EXPECT_EQ(c2.cpuUsec, 99);
  EXPECT_EQ(c2.throttled, std::nullopt);
  EXPECT_EQ(c2.throttledUsec, std::nullopt);
  EXPECT_EQ(c2.tasks, std::nullopt);
  EXPECT_EQ(c2.forksRefused, std::nullopt);

  // A group that vanished has no file at all.
  const Counters gone = parseV2(V2Texts{});
  EXPECT_EQ(gone.memory, std::nullopt);
  EXPECT_EQ(gone.oomKills, std::nullopt);
}

TEST(Counters, KeyedAndNumberReadOnlyWholeWellFormedValues) {
  struct Case {
    const char* text;
    const char* key;
    Count want;
  };
  const Case cases[] = {
      {"max 3\n", "max", 3},
      {"oom_kill 2\noom 5\n", "oom", 5},  // a key is a whole word
      {"oom_kill 2\n", "oom", std::nullopt},
      {"max\n", "max", std::nullopt},
      {"max x\n", "max", std::nullopt},
      {"", "max", std::nullopt},
      {"nr_periods 1\nnr_throttled 18446744073709551616\n", "nr_throttled", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyed(c.text, c.key), c.want) << c.text;
  }
  EXPECT_EQ(number("42\n"), 42);
  EXPECT_EQ(number("max\n"), std::nullopt);
  EXPECT_EQ(number(""), std::nullopt);
}

}  // namespace
}  // namespace kf::top
