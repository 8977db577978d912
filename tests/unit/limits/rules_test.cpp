// SPDX-License-Identifier: MIT
#include "limits/rules.h"

#include <gtest/gtest.h>

#include "limits/options.h"

namespace {

constexpr dbEntry kDefaults{0, 100, 2147483648, 2147483648, 16};
constexpr int64_t kNone = -1;

// resolveEntry with the options of the four limits by name.
dbEntry resolveNamed(int64_t id, int64_t cpu, int64_t nproc, int64_t pmem, int64_t smem,
                     bool forceSave, const dbEntry& defaults, const dbEntry& stored) {
  LimitValues options = noLimitValues();
  options[limitIndex("cpu")] = cpu;
  options[limitIndex("nproc")] = nproc;
  options[limitIndex("pmem")] = pmem;
  options[limitIndex("smem")] = smem;
  return resolveEntry(id, options, forceSave, defaults, stored);
}

// One row of the resolution table: the cpu field of a container, the other
// three fields not given and not stored.
struct CpuCase {
  int64_t id;
  int64_t storedCpu;  // -1 also stands for "no entry"
  int64_t option;
  bool forceSave;
  int64_t storedAfter;
  int32_t applied;
};

class CpuResolution : public testing::TestWithParam<CpuCase> {};

TEST_P(CpuResolution, StoresAndAppliesAsTheTableSays) {
  const CpuCase& c = GetParam();
  const dbEntry stored{0, c.storedCpu, kNone, kNone, kNone};
  const dbEntry entry =
      resolveNamed(c.id, c.option, kNone, kNone, kNone, c.forceSave, kDefaults, stored);
  EXPECT_EQ(entry.Cpu, c.storedAfter);
  EXPECT_EQ(opts2LibWardSettingsDefault(entry, kDefaults).WardCpu, c.applied);
}

INSTANTIATE_TEST_SUITE_P(WorkedCases, CpuResolution,
                         testing::Values(CpuCase{1000, kNone, kNone, false, -1, 100},
                                         CpuCase{1000, kNone, 200, false, 200, 200},
                                         CpuCase{1000, kNone, 100, false, -1, 100},
                                         CpuCase{1000, 200, kNone, false, 200, 200},
                                         CpuCase{1000, 100, kNone, false, -1, 100},
                                         CpuCase{1000, kNone, kNone, true, 100, 100},
                                         CpuCase{1000, kNone, 100, true, -1, 100},
                                         CpuCase{1000, 200, kNone, true, 200, 200},
                                         CpuCase{1000, 300, 0, false, 0, 0},
                                         CpuCase{1000, 300, kNone, false, 300, 300},
                                         CpuCase{0, 100, 150, false, 150, 150},
                                         CpuCase{0, kNone, kNone, false, 100, 100},
                                         CpuCase{0, 150, kNone, true, 150, 150}));

TEST(Resolution, WholeEntryOfANewContainer) {
  const dbEntry none{0, kNone, kNone, kNone, kNone};
  const dbEntry entry =
      resolveNamed(1000, 200, kNone, 1073741824, kNone, false, kDefaults, none);
  EXPECT_EQ(entry, (dbEntry{1000, 200, 1073741824, -1, -1}));
  const LibWardSettings expected{200, 0, 1073741824, 2147483648, 16, 0, 0, 0};
  EXPECT_EQ(opts2LibWardSettingsDefault(entry, kDefaults), expected);
}

TEST(Resolution, StoredEntryMergesWithTheDefaults) {
  const LibWardSettings expected{100, 0, 0, 2147483648, 32, 0, 0, 0};
  EXPECT_EQ(dbEntry2LibWardSettingsDefault(dbEntry{1000, -1, 0, -1, 32}, kDefaults), expected);
  // The default container is applied with its own values.
  const LibWardSettings own{100, 0, 2147483648, 2147483648, 16, 0, 0, 0};
  EXPECT_EQ(dbEntry2LibWardSettingsDefault(kDefaults, kDefaults), own);
}

TEST(Resolution, UnlimitedDefaultMakesAnUnlimitedOptionFollowIt) {
  const dbEntry unlimitedDefaults{0, 0, 0, 0, 0};
  const dbEntry none{0, kNone, kNone, kNone, kNone};
  const dbEntry entry = resolveNamed(1000, 0, 0, 0, 0, false, unlimitedDefaults, none);
  EXPECT_EQ(entry, (dbEntry{1000, -1, -1, -1, -1}));
  EXPECT_EQ(opts2LibWardSettingsDefault(entry, unlimitedDefaults).WardCpu, 0);
}

TEST(Resolution, OversizedCpuAndNprocApplyTheirLow32Bits) {
  const dbEntry stored{1000, (int64_t{1} << 32) + 100, kNone, kNone, (int64_t{1} << 32) + 7};
  const LibWardSettings s = dbEntry2LibWardSettingsDefault(stored, kDefaults);
  EXPECT_EQ(s.WardCpu, 100);
  EXPECT_EQ(s.WardNproc, 7);
}

// What a listing of the facility's containers shows: the four limits, the
// 32-bit ones widened with their sign, none of the other settings.
TEST(Resolution, TheFacilitysLimitsAreReadBackWithTheirSign) {
  WardUserStat stat;
  stat.WardUid = 1000;
  stat.WusLimits = LibWardSettings{-1, 5, 1048575, 0, -2, 6, 12345, 7};
  stat.WusUsage.WardMem = 777;
  EXPECT_EQ(limitsOf(stat), (LimitValues{-1, 1048575, 0, -2}));
}

// No option given: force-save pins the default container's values into the
// fields another container neither sets nor stores, and only there; the
// default container's own entry takes the defaults either way.
TEST(Resolution, ForceSavePinsTheDefaultsOnlyInAnotherContainersUnsetFields) {
  struct Case {
    const char* name;
    dbEntry stored;
    bool forceSave;
    dbEntry want;
  };
  const dbEntry own{0, 150, -1, 0, 8};
  const dbEntry user{1000, -1, 536870912, -1, 0};
  const Case cases[] = {
      {"default container, forced", own, true, {0, 150, 2147483648, 0, 8}},
      {"default container, not forced", own, false, {0, 150, 2147483648, 0, 8}},
      {"other container, forced", user, true, {1000, 100, 536870912, 2147483648, 0}},
      {"other container, not forced", user, false, {1000, -1, 536870912, -1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveNamed(c.stored.Id, kNone, kNone, kNone, kNone, c.forceSave, kDefaults,
                                  c.stored),
              c.want)
        << c.name;
  }
}

TEST(Resolution, AFollowingFieldTakesTheNewDefault) {
  const dbEntry newDefaults{0, 200, 2147483648, 2147483648, 16};
  EXPECT_EQ(dbEntry2LibWardSettingsDefault(dbEntry{1000, -1, -1, -1, -1}, newDefaults).WardCpu, 200);
  EXPECT_EQ(dbEntry2LibWardSettingsDefault(dbEntry{1000, 100, -1, -1, -1}, newDefaults).WardCpu, 100);
}

}  // namespace
