// SPDX-License-Identifier: MIT
// The binding against the simulator: what each operation sends (read back from
// the simulator's call log), what it copies out, and that every list the
// library hands out is released exactly once and no other.
#include "facility/kiln.h"

#include <dlfcn.h>

#include <climits>

#include "sim_fixture.h"

// The call log does not record list releases, so the release functions are
// wrapped here: the binding's calls bind to these definitions, which count
// and pass the call on to the library.
namespace {
int userReleases = 0;
int sessionReleases = 0;

template <class F>
F nextDefinition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" void kiln_free_user_info(ward_user_stat* list) {
  static const auto real = nextDefinition<void (*)(ward_user_stat*)>("kiln_free_user_info");
  ++userReleases;
  real(list);
}

extern "C" void kiln_free_session_info(ward_session_info* list) {
  static const auto real = nextDefinition<void (*)(ward_session_info*)>("kiln_free_session_info");
  ++sessionReleases;
  real(list);
}

namespace {

class KilnTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    userReleases = 0;
    sessionReleases = 0;
  }

  // A handle for the test, released at its end.
  libward* handle() {
    if (handle_ == nullptr) {
      handle_ = KilnInit().handle;
      takeLog();
    }
    return handle_;
  }

  void TearDown() override {
    if (handle_ != nullptr) {
      KilnFree(handle_);
    }
    SimTest::TearDown();
  }

  libward* handle_ = nullptr;
};

TEST_F(KilnTest, InitReportsOnlyFlagBitOneAndFreeReleases) {
  struct Case {
    const char* flags;
    int disabled;
  };
  for (const Case& c : {Case{"0", 0}, Case{"1", 0}, Case{"2", 1}, Case{"3", 1}, Case{"4294967293", 0},
                        Case{"4294967295", 1}}) {
    env("WARD_SIM_FLAGS", c.flags);
    const KilnInitResult init = KilnInit();
    ASSERT_NE(init.handle, nullptr) << c.flags;
    EXPECT_EQ(init.disabled, c.disabled) << c.flags;
    KilnFree(init.handle);
    EXPECT_EQ(takeLog(), (Log{"init", "free"}));
  }
}

TEST_F(KilnTest, InitFailureLeavesErrnoForKilnGetErrno) {
  env("WARD_SIM_INIT_ERRNO", "13");
  const KilnInitResult init = KilnInit();
  const int err = KilnGetErrno();
  EXPECT_EQ(init.handle, nullptr);
  EXPECT_EQ(init.disabled, 0);
  EXPECT_EQ(err, 13);
  EXPECT_EQ(takeLog(), (Log{"init"}));
}

TEST_F(KilnTest, SetLimitsSendsEveryFieldAndCutsIopsToItsLow32Bits) {
  struct Case {
    uint32_t id;
    LibWardSettings settings;
    const char* logged;
  };
  const Case cases[] = {
      {1000, {200, 0, 1073741824, 2147483648, 16, 0, 0, 0}, "set 1000 200 0 1073741824 2147483648 16 0 0 0"},
      {4294967294u, {1, 2, 3, 4, 5, 6, 7, 8}, "set 4294967294 1 2 3 4 5 6 7 8"},
      {7, {0, 0, 0, 0, 0, 0, 0, 0x100000005}, "set 7 0 0 0 0 0 0 0 5"},
      {7, {0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}, "set 7 0 0 0 0 0 0 0 -1"},
      {7, {0, 0, 0, 0, 0, 0, 0, -1}, "set 7 0 0 0 0 0 0 0 -1"},
      {7, {INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, -1, -2, -3, INT64_MIN},
       "set 7 -2147483648 2147483647 -9223372036854775808 9223372036854775807 -1 -2 -3 0"},
  };
  for (const Case& c : cases) {
    KilnSetLimits(handle(), c.id, c.settings);
    EXPECT_EQ(takeLog(), (Log{c.logged}));
  }
}

TEST_F(KilnTest, SetLimitsPassesTheCodeOnAndTheLimitsAreHeld) {
  EXPECT_EQ(KilnSetLimits(handle(), 1000, {200, 0, 1073741824, 2147483648, 16, 0, 0, 0}), 0);
  EXPECT_EQ(KilnSetLimits(handle(), 1001, {-1, 0, 0, 0, 0, 0, 0, 0}), 22);
  env("WARD_SIM_FAIL", "set:1000:-77");
  EXPECT_EQ(KilnSetLimits(handle(), 1000, {1, 0, 1, 1, 1, 0, 0, 0}), -77);
  EXPECT_EQ(stateText(), "container 1000 200 1073741824 2147483648 16\n");
}

TEST_F(KilnTest, GetLimitsCopiesEveryContainerInTheFacilitysOrder) {
  writeState(
      "container 1000 200 1073741824 2147483648 16\n"
      "session 1000 1 2 3 4 5\n"
      "container 5 0 0 0 0\n"
      "container 4294967295 -1 -2 -3 -4\n");
  const auto stats = KilnGetLimits(handle(), 0xFFFFFFFF);
  ASSERT_TRUE(stats) << stats.error().message;
  const std::vector<WardUserStat> expected = {
      {1000, 1000, {200, 0, 1073741824, 2147483648, 16, 0, 0, 0}, {}},
      {5, 5, {}, {}},
      {4294967295u, 4294967295u, {-1, 0, -2, -3, -4, 0, 0, 0}, {}},
  };
  EXPECT_EQ(*stats, expected);
  EXPECT_EQ(userReleases, 1);
  EXPECT_EQ(takeLog(), (Log{"get_limits -1"}));

  const auto single = KilnGetLimits(handle(), 5);
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(*single, std::vector<WardUserStat>{expected[1]});
  EXPECT_EQ(userReleases, 2);
  EXPECT_EQ(takeLog(), (Log{"get_limits 5"}));
}

TEST_F(KilnTest, GetSessionsCopiesPidBitForBitAndPassesTheIdAs32Bits) {
  writeState(
      "session 1000 7 70 18446744073709551615 3 -1\n"
      "container 1000 1 1 1 1\n"
      "session 3000000000 8 80 0 1 4242\n"
      "session 1000 9 90 2 4294967295 9223372036854775807\n");
  const auto all = KilnGetSessions(handle(), -1);
  ASSERT_TRUE(all) << all.error().message;
  const std::vector<WardSessionInfo> expected = {
      {1000, 7, 70, 18446744073709551615u, 3, 18446744073709551615u},
      {3000000000u, 8, 80, 0, 1, 4242},
      {1000, 9, 90, 2, 4294967295u, 9223372036854775807u},
  };
  EXPECT_EQ(*all, expected);

  const auto mine = KilnGetSessions(handle(), 1000);
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ(*mine, (std::vector<WardSessionInfo>{expected[0], expected[2]}));

  // A uid above the int range reaches the library as the same 32 bits.
  const auto big = KilnGetSessions(handle(), 3000000000);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(*big, std::vector<WardSessionInfo>{expected[1]});
  EXPECT_EQ(sessionReleases, 3);
  EXPECT_EQ(takeLog(), (Log{"get_sessions -1", "get_sessions 1000", "get_sessions -1294967296"}));
}

// A list the library handed out is released once, also when it is empty; a
// failing query hands none out, none is released, and its message carries the
// code's text.
TEST_F(KilnTest, ListQueriesReleaseExactlyTheListsHandedOut) {
  struct Case {
    const char* state;
    const char* rules;
    bool sessions;
    int64_t id;
    int64_t code;
    int releases;
  };
  const Case cases[] = {
      {"", "", false, -1, 0, 1},
      {"session 1 1 1 1 1 1\n", "", false, -1, 0, 1},
      {"container 1 1 1 1 1\n", "", true, -1, 0, 1},
      {"container 1 1 1 1 1\n", "", true, 1, 0, 1},
      {"container 1 1 1 1 1\n", "", false, 2, 2, 0},
      {"container 1 1 1 1 1\n", "get_limits:-1:-5", false, -1, -5, 0},
      {"session 1 1 1 1 1 1\n", "get_sessions:*:2147483647", true, -1, 2147483647, 0},
      {"session 1 1 1 1 1 1\nbad line\n", "", true, -1, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " / " + c.rules);
    writeState(c.state);
    env("WARD_SIM_FAIL", c.rules);
    userReleases = sessionReleases = 0;
    // Every state here holds no container or session the query asks for.
    auto check = [&](const auto& list, const std::string& what) {
      if (c.code == 0) {
        ASSERT_TRUE(list) << list.error().message;
        EXPECT_TRUE(list->empty());
      } else {
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().message, what + " error " + KilnGetErrnoDescr(c.code));
      }
    };
    if (c.sessions) {
      check(KilnGetSessions(handle(), c.id), "get sessions");
      EXPECT_EQ(sessionReleases, c.releases);
      EXPECT_EQ(userReleases, 0);
    } else {
      check(KilnGetLimits(handle(), static_cast<uint32_t>(c.id)), "get limits");
      EXPECT_EQ(userReleases, c.releases);
      EXPECT_EQ(sessionReleases, 0);
    }
  }
}

TEST_F(KilnTest, DeleteRemovesAndPassesTheCodeOn) {
  writeState("container 7 1 1 1 1\ncontainer 8 2 2 2 2\n");
  EXPECT_EQ(KilnDelete(handle(), 7), 0);
  EXPECT_EQ(KilnDelete(handle(), 7), 2);
  env("WARD_SIM_FAIL", "delete:4294967295:-3");
  EXPECT_EQ(KilnDelete(handle(), 0xFFFFFFFF), -3);
  EXPECT_EQ(stateText(), "container 8 2 2 2 2\n");
  EXPECT_EQ(takeLog(), (Log{"delete 7", "delete 7", "delete 4294967295"}));
}

TEST_F(KilnTest, ErrnoDescriptionIsTheLibrarysTextOrNotEnoughMemory) {
  EXPECT_EQ(KilnGetErrnoDescr(2), "No such file or directory");
  EXPECT_EQ(KilnGetErrnoDescr(-13), "Permission denied");
  EXPECT_EQ(KilnGetErrnoDescr(22), "Invalid argument");
  env("WARD_SIM_NO_ERRTEXT", "1");
  EXPECT_EQ(KilnGetErrnoDescr(2), "Not enough memory");
  EXPECT_EQ(takeLog(), Log{});
}

TEST_F(KilnTest, ApiVersionNeedsNoHandleAndKeepsItsSign) {
  EXPECT_EQ(KilnGetApi(), 1);
  env("WARD_SIM_API_VERSION", "-7");
  EXPECT_EQ(KilnGetApi(), -7);
  env("WARD_SIM_API_VERSION", "2147483647");
  EXPECT_EQ(KilnGetApi(), 2147483647);
  EXPECT_EQ(takeLog(), (Log{"api_version", "api_version", "api_version"}));
}

// The simulator reports zeros in every field its state file does not hold,
// so the widening of those fields is checked on records built here.
TEST(KilnConversion, WidensSignedFieldsWithTheirSignAndUnsignedWithZeros) {
  ward_user_stat c{};
  c.wus_id = 0xFFFFFFFF;
  c.wus_rid = 0x80000000;
  c.wus_limits = {-1, -2, -3, -4, -5, -6, -7, -1, 0xFFFFFFFF};
  c.wus_usage = {-8, 0xFFFFFFFF, -9, -10, -11, -12, -13, -1, 0xFFFFFFFF};
  const WardUserStat stat = toWardUserStat(c);
  EXPECT_EQ(stat, (WardUserStat{4294967295u, 2147483648u, {-1, -2, -3, -4, -5, -6, -7, -1},
                                {-8, -9, -10, -11, -12, -13, -1}}));

  c.wus_limits.ward_iops = INT32_MIN;
  c.wus_usage.wu_iops = INT32_MAX;
  EXPECT_EQ(toWardUserStat(c).WusLimits.WardIops, INT32_MIN);
  EXPECT_EQ(toWardUserStat(c).WusUsage.WardIops, INT32_MAX);

  const ward_session_info s{0xFFFFFFFF, 0x80000000, 1, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, -1};
  EXPECT_EQ(toWardSessionInfo(s),
            (WardSessionInfo{4294967295u, 2147483648u, 1, 18446744073709551615u, 4294967295u,
                             18446744073709551615u}));
}

}  // namespace
