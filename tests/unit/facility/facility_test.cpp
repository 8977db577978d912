// SPDX-License-Identifier: MIT
// Opening the facility: its two messages, and that the handle is released
// exactly once however the owner is moved.
#include "facility/facility.h"

#include "sim_fixture.h"

namespace {

using FacilityTest = SimTest;

constexpr const char* kDisabled =
    "WARD limiting disabled. For enabling use \"ward_admin limiting on\" command";

TEST_F(FacilityTest, OpenFailsWithTheMessageForWhyItCannotOpen) {
  struct Case {
    const char* flags;
    const char* initErrno;
    bool noText;
    const char* message;
  };
  const Case cases[] = {
      {"2", "13", false, kDisabled},
      {"2", "13", true, kDisabled},
      {"7", "0", false, kDisabled},
      {"0", "13", false, "init error Permission denied"},
      {"0", "13", true, "init error Not enough memory"},
      {"5", "2", false, "init error No such file or directory"},  // only bit 1 counts
      {"0", "0", false, "init error Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.initErrno);
    env("WARD_SIM_FLAGS", c.flags);
    env("WARD_SIM_INIT_ERRNO", c.initErrno);
    env("WARD_SIM_NO_ERRTEXT", c.noText ? "1" : "0");
    const Result<Facility> facility = Facility::open();
    ASSERT_FALSE(facility.has_value());
    EXPECT_EQ(facility.error().message, c.message);
    EXPECT_EQ(takeLog(), (Log{"init"}));
  }
}

TEST_F(FacilityTest, AHandleIsUsedEvenWhenLimitingIsReportedOff) {
  env("WARD_SIM_FLAGS", "2");
  {
    const Result<Facility> facility = Facility::open();
    ASSERT_TRUE(facility.has_value());
    EXPECT_EQ(KilnSetLimits(facility->handle(), 1, {}), 0);
  }
  EXPECT_EQ(takeLog(), (Log{"init", "set 1 0 0 0 0 0 0 0 0", "free"}));
}

TEST_F(FacilityTest, AFacilityThatCannotReadItsStateGivesItsText) {
  env("WARD_SIM_VOLATILE", "1");
  writeState("container 1\n");
  const Result<Facility> facility = Facility::open();
  ASSERT_FALSE(facility.has_value());
  EXPECT_EQ(facility.error().message, "init error Input/output error");
}

TEST_F(FacilityTest, EachHandleIsFreedExactlyOnceAcrossMoves) {
  {
    Result<Facility> a = Facility::open();
    Result<Facility> b = Facility::open();
    ASSERT_TRUE(a && b);
    Facility moved(std::move(*a));  // a's handle travels; a frees nothing
    EXPECT_EQ(a->handle(), nullptr);
    EXPECT_NE(moved.handle(), nullptr);
    EXPECT_EQ(takeLog(), (Log{"init", "init"}));
    moved = std::move(*b);  // the handle moved had is freed now
    EXPECT_EQ(takeLog(), (Log{"free"}));
    Facility& self = moved;
    moved = std::move(self);  // assigning to itself keeps the handle
    EXPECT_NE(moved.handle(), nullptr);
  }
  EXPECT_EQ(takeLog(), (Log{"free"}));
}

}  // namespace
