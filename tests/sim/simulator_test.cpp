// SPDX-License-Identifier: MIT
// The facility simulator through its C interface: the state file, each call,
// the fault rules, the call log, volatile mode, and concurrent processes.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "facility/kiln_c.h"
#include "facility_lists.h"
#include "sim_fixture.h"

namespace {

libward_settings limits(int32_t cpu, int64_t pmem, int64_t swap, int32_t nproc) {
  libward_settings s{};
  s.ward_cpu = cpu;
  s.ward_memory_phy = pmem;
  s.ward_swap = swap;
  s.ward_nproc = nproc;
  return s;
}

class SimulatorTest : public SimTest {
 protected:
  void TearDown() override {
    if (handle_ != nullptr) {
      kiln_free(handle_);
    }
    SimTest::TearDown();
  }

  libward* h() {
    if (handle_ == nullptr) {
      kiln_limitihng_flags flags = 0;
      handle_ = kiln_init(&flags);
    }
    return handle_;
  }

  int set(unsigned int id, int32_t cpu, int64_t pmem, int64_t swap, int32_t nproc) {
    const libward_settings s = limits(cpu, pmem, swap, nproc);
    return kiln_set_limits(h(), id, &s);
  }

  // "code: id,rid,cpu,pmem,swap,nproc;..." (every other field must be 0).
  std::string getLimits(unsigned int id) {
    const FacilityList<ward_user_stat> read = facilityLimits(h(), id);
    std::string out = std::to_string(read.code) + ":";
    for (const ward_user_stat& e : read.records) {
      const libward_settings& l = e.wus_limits;
      EXPECT_TRUE(l.ward_cpu_w == 0 && l.ward_enters == 0 && l.ward_io == 0 && l.ward_iops == 0);
      const libward_usage zero{};
      EXPECT_EQ(std::memcmp(&e.wus_usage, &zero, sizeof zero), 0);
      out += " " + std::to_string(e.wus_id) + "," + std::to_string(e.wus_rid) + "," +
             std::to_string(l.ward_cpu) + "," + std::to_string(l.ward_memory_phy) + "," +
             std::to_string(l.ward_swap) + "," + std::to_string(l.ward_nproc);
    }
    return out;
  }

  // "code: uid,rid,sid,flags,nproc,pid;..."
  std::string getSessions(int id) {
    const FacilityList<ward_session_info> read = facilitySessions(h(), id);
    std::string out = std::to_string(read.code) + ":";
    for (const ward_session_info& e : read.records) {
      out += " " + std::to_string(e.wss_uid) + "," + std::to_string(e.wss_rid) + "," +
             std::to_string(e.wss_id) + "," + std::to_string(e.wss_flags) + "," +
             std::to_string(e.wss_nproc) + "," + std::to_string(e.wss_pid);
    }
    return out;
  }

  libward* handle_ = nullptr;
};

TEST_F(SimulatorTest, SetAppendsNewContainersAndUpdatesOthersInPlaceKeepingOtherLines) {
  writeState(
      "# hand-written\n"
      "container 5 100 1 2 3\n"
      "\n"
      "session 5 1 2 3 4 -1\n"
      "container 9 0 0 0 0");
  EXPECT_EQ(set(5, 200, 10, 20, 30), 0);
  EXPECT_EQ(set(4294967295u, 2147483647, INT64_MAX, 0, 0), 0);
  EXPECT_EQ(set(7, 0, 0, 0, 0), 0);
  EXPECT_EQ(stateText(),
            "# hand-written\n"
            "container 5 200 10 20 30\n"
            "\n"
            "session 5 1 2 3 4 -1\n"
            "container 9 0 0 0 0\n"
            "container 4294967295 2147483647 9223372036854775807 0 0\n"
            "container 7 0 0 0 0\n");
  EXPECT_EQ(getLimits(0xFFFFFFFF),
            "0: 5,5,200,10,20,30 9,9,0,0,0,0 4294967295,4294967295,2147483647,9223372036854775807,0,0 "
            "7,7,0,0,0,0");
  EXPECT_EQ(getLimits(9), "0: 9,9,0,0,0,0");
  EXPECT_EQ(getLimits(6), "2:");
}

TEST_F(SimulatorTest, SetRefusesNegativeLimitsAndKeepsTheOtherFieldsOutOfTheState) {
  EXPECT_EQ(set(1, -1, 0, 0, 0), EINVAL);
  EXPECT_EQ(set(1, 0, -1, 0, 0), EINVAL);
  EXPECT_EQ(set(1, 0, 0, -1, 0), EINVAL);
  EXPECT_EQ(set(1, 0, 0, 0, INT32_MIN), EINVAL);
  EXPECT_EQ(stateText(), "<none>");
  libward_settings s = limits(1, 2, 3, 4);
  s.ward_cpu_w = -1;
  s.ward_enters = -1;
  s.ward_io = -1;
  s.ward_iops = -1;
  EXPECT_EQ(kiln_set_limits(h(), 1, &s), 0);
  EXPECT_EQ(stateText(), "container 1 1 2 3 4\n");
}

TEST_F(SimulatorTest, AMissingStateIsEmptyAndTheFirstChangeCreatesIt) {
  const std::string nested = dir_ + "/a/b/state";
  env("WARD_SIM_STATE", nested);
  EXPECT_EQ(getLimits(0xFFFFFFFF), "0:");
  EXPECT_EQ(getSessions(-1), "0:");
  EXPECT_EQ(kiln_delete(h(), 1), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a"));
  EXPECT_EQ(set(1, 1, 1, 1, 1), 0);
  EXPECT_EQ(fileText(nested), "container 1 1 1 1 1\n");
}

TEST_F(SimulatorTest, SessionsAreReportedInOrderAndSelectedByUid) {
  writeState(
      "session 1000 1 10 0 1 -1\n"
      "container 1000 1 1 1 1\n"
      "session 4294967295 2 20 18446744073709551615 4294967295 9223372036854775807\n"
      "session 1000 3 30 2 3 -9223372036854775808\n");
  EXPECT_EQ(getSessions(-1),
            "0: 1000,1,10,0,1,-1 4294967295,2,20,18446744073709551615,4294967295,9223372036854775807 "
            "1000,3,30,2,3,-9223372036854775808");
  EXPECT_EQ(getSessions(1000), "0: 1000,1,10,0,1,-1 1000,3,30,2,3,-9223372036854775808");
  EXPECT_EQ(getSessions(-2), "0:");
  EXPECT_EQ(getSessions(0), "0:");
}

TEST_F(SimulatorTest, DeleteRemovesTheContainersLine) {
  writeState("container 1 1 1 1 1\nsession 1 1 1 1 1 1\ncontainer 2 2 2 2 2\n");
  EXPECT_EQ(kiln_delete(h(), 1), 0);
  EXPECT_EQ(kiln_delete(h(), 1), ENOENT);
  EXPECT_EQ(stateText(), "session 1 1 1 1 1 1\ncontainer 2 2 2 2 2\n");
  EXPECT_EQ(set(1, 3, 3, 3, 3), 0);  // a removed container comes back at the end
  EXPECT_EQ(stateText(), "session 1 1 1 1 1 1\ncontainer 2 2 2 2 2\ncontainer 1 3 3 3 3\n");
}

TEST_F(SimulatorTest, AMalformedLineFailsEveryStateCallWithEioAndChangesNothing) {
  const char* malformed[] = {
      "container 1 2 3 4",
      "container 1 2 3 4 5 6",
      "container  1 2 3 4 5",
      "container 1 2 3 4 5 ",
      " container 1 2 3 4 5",
      "container 1 2 3 4 5\r",
      "container -1 2 3 4 5",
      "container 4294967296 2 3 4 5",
      "container 1 2147483648 3 4 5",
      "container 1 +2 3 4 5",
      "container 1 0x2 3 4 5",
      "container 1 2 9223372036854775808 4 5",
      "container 1 1 1 1 1\ncontainer 1 2 2 2 2",
      "session 1 2 3 4 5",
      "session 1 2 3 -4 5 6",
      "session 1 2 3 4 5 x",
      "session 1 2 3 4 4294967296 6",
      "sessions 1 2 3 4 5 6",
      "container",
      "limits 1",
  };
  for (const char* line : malformed) {
    SCOPED_TRACE(line);
    const std::string text = std::string("container 7 1 1 1 1\n") + line + "\n";
    writeState(text);
    EXPECT_EQ(set(8, 1, 1, 1, 1), EIO);
    EXPECT_EQ(kiln_delete(h(), 7), EIO);
    EXPECT_EQ(getLimits(0xFFFFFFFF), "5:");
    EXPECT_EQ(getSessions(-1), "5:");
    EXPECT_EQ(stateText(), text);
  }
}

TEST_F(SimulatorTest, FaultRulesRefuseMatchingCallsWhichAreStillLogged) {
  struct Case {
    const char* rules;
    int set5;            // set of container 5
    int delete9;         // delete of container 9, which is absent (2)
    const char* limits;  // get_limits -1 afterwards
    int sessions;        // get_sessions -1
  };
  const char* updated = "0: 5,5,2,2,2,2";
  const char* kept = "0: 5,5,1,1,1,1";
  const Case cases[] = {
      {"set:5:7", 7, 2, kept, 0},
      {"set:*:-9", -9, 2, kept, 0},
      {"delete:9:4,delete:*:8", 0, 4, updated, 0},
      {"bogus:9:1,delete:9:4", 0, 4, updated, 0},
      {"delete:9:0,set:5,get_limits::3,set:5:x,:5:1,set:5:1:2", 0, 2, updated, 0},
      {"get_limits:-1:3", 0, 2, "3:", 0},
      {"get_limits:4294967295:3", 0, 2, updated, 0},  // the log writes this id signed
      {"get_sessions:-1:12,set:6:1", 0, 2, updated, 12},
      {"set:05:1", 0, 2, updated, 0},
  };
  h();
  takeLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    writeState("container 5 1 1 1 1\n");
    env("WARD_SIM_FAIL", c.rules);
    EXPECT_EQ(set(5, 2, 2, 2, 2), c.set5);
    EXPECT_EQ(kiln_delete(h(), 9), c.delete9);
    EXPECT_EQ(getLimits(0xFFFFFFFF), c.limits);
    EXPECT_EQ(getSessions(-1), std::to_string(c.sessions) + ":");
    EXPECT_EQ(takeLog(), (Log{"set 5 2 0 2 2 2 0 0 0", "delete 9", "get_limits -1", "get_sessions -1"}));
  }
}

TEST_F(SimulatorTest, EveryLoggedCallWritesItsLine) {
  kiln_limitihng_flags flags = 99;
  libward* handle = kiln_init(&flags);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(flags, 0u);
  libward_settings s = limits(-1, 2, 3, 4);
  s.ward_cpu_w = 5;
  s.ward_enters = 6;
  s.ward_io = -7;
  s.ward_iops = 8;
  kiln_set_limits(handle, 4294967295u, &s);
  ward_user_stat* users = nullptr;
  ward_session_info* sessions = nullptr;
  unsigned int count = 0;
  kiln_get_limits(handle, 4294967294u, &users, &count);
  kiln_get_sessions_info(handle, 7, &sessions, &count);
  kiln_free_session_info(sessions);
  kiln_delete(handle, 4294967295u);
  kiln_get_api_version();
  free(kiln_get_errno_description(2));
  kiln_free(handle);
  env("WARD_SIM_INIT_ERRNO", "1");
  EXPECT_EQ(kiln_init(&flags), nullptr);
  EXPECT_EQ(takeLog(), (Log{"init", "set 4294967295 -1 5 2 3 4 6 -7 8", "get_limits -2",
                            "get_sessions 7", "delete 4294967295", "api_version", "free", "init"}));
}

TEST_F(SimulatorTest, InitFillsTheFlagsAndFailsWithTheInjectedErrno) {
  struct Case {
    const char* flags;
    const char* initErrno;
    uint32_t word;
    int err;  // 0: a handle
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},  {"2", nullptr, 2, 0},      {"4294967295", nullptr, 4294967295u, 0},
      {"x", nullptr, 0, 0},      {"2", "13", 2, 13},        {nullptr, "-5", 0, -5},
      {nullptr, "abc", 0, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags ? c.flags : "-") + " " + (c.initErrno ? c.initErrno : "-"));
    clearSimEnv();
    if (c.flags) env("WARD_SIM_FLAGS", c.flags);
    if (c.initErrno) env("WARD_SIM_INIT_ERRNO", c.initErrno);
    kiln_limitihng_flags word = 12345;
    errno = 0;
    libward* handle = kiln_init(&word);
    const int err = errno;
    EXPECT_EQ(word, c.word);
    if (c.err == 0) {
      EXPECT_NE(handle, nullptr);
      kiln_free(handle);
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(err, c.err);
    }
  }
}

TEST_F(SimulatorTest, ErrnoDescriptionIsAnAllocatedStrerrorOfTheAbsoluteCode) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : {Case{2, "No such file or directory"}, Case{-2, "No such file or directory"},
                        Case{0, "Success"}, Case{INT_MAX, "Unknown error 2147483647"},
                        Case{INT_MIN, "Unknown error 2147483648"}}) {
    char* text = kiln_get_errno_description(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    free(text);
  }
  env("WARD_SIM_NO_ERRTEXT", "1");
  EXPECT_EQ(kiln_get_errno_description(2), nullptr);
}

TEST_F(SimulatorTest, ApiVersionComesFromTheEnvironment) {
  EXPECT_EQ(kiln_get_api_version(), 1);
  env("WARD_SIM_API_VERSION", "42");
  EXPECT_EQ(kiln_get_api_version(), 42);
  env("WARD_SIM_API_VERSION", "-3");
  EXPECT_EQ(kiln_get_api_version(), -3);
}

TEST_F(SimulatorTest, VolatileHandlesReadTheStateOnceAndNeverWrite) {
  const std::string text = "container 1 1 1 1 1\nsession 1 1 1 1 1 1\n";
  writeState(text);
  env("WARD_SIM_VOLATILE", "1");
  EXPECT_EQ(set(2, 2, 2, 2, 2), 0);
  EXPECT_EQ(kiln_delete(h(), 1), 0);
  writeState("not read again\n");
  EXPECT_EQ(getLimits(0xFFFFFFFF), "0: 2,2,2,2,2,2");
  EXPECT_EQ(getSessions(1), "0: 1,1,1,1,1,1");
  EXPECT_EQ(stateText(), "not read again\n");

  // Many removals and additions keep the facility's order.
  for (unsigned int id = 10; id < 200; ++id) {
    ASSERT_EQ(set(id, 1, 1, 1, 1), 0);
  }
  for (unsigned int id = 10; id < 199; ++id) {
    ASSERT_EQ(kiln_delete(h(), id), 0);
  }
  EXPECT_EQ(set(2, 3, 3, 3, 3), 0);
  EXPECT_EQ(set(5, 5, 5, 5, 5), 0);
  EXPECT_EQ(getLimits(0xFFFFFFFF), "0: 2,2,3,3,3,3 199,199,1,1,1,1 5,5,5,5,5,5");
  EXPECT_EQ(getLimits(199), "0: 199,199,1,1,1,1");
}

TEST_F(SimulatorTest, ConcurrentProcessesLoseNoUpdate) {
  constexpr int kProcesses = 6;
  constexpr unsigned int kEach = 40;
  writeState("container 0 100 1 1 16\n");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      kiln_limitihng_flags flags = 0;
      libward* handle = kiln_init(&flags);
      int failures = handle == nullptr ? 1 : 0;
      for (unsigned int i = 0; i < kEach && handle != nullptr; ++i) {
        const libward_settings s = limits(p, i, 0, 1);
        failures += kiln_set_limits(handle, 1000 + p * kEach + i, &s) != 0;
      }
      kiln_free(handle);
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = stateText();
  for (int p = 0; p < kProcesses; ++p) {
    for (unsigned int i = 0; i < kEach; ++i) {
      const std::string line = "container " + std::to_string(1000 + p * kEach + i) + " " +
                               std::to_string(p) + " " + std::to_string(i) + " 0 1\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + kProcesses * kEach);
  EXPECT_EQ(takeLog().size(), static_cast<size_t>(kProcesses * (kEach + 2)));
}

using SimulatorDeathTest = SimulatorTest;

TEST_F(SimulatorDeathTest, ListMisuseStopsTheProcess) {
  writeState("container 1 1 1 1 1\n");
  ward_user_stat* list = nullptr;
  unsigned int count = 0;
  ASSERT_EQ(kiln_get_limits(h(), 0xFFFFFFFF, &list, &count), 0);
  EXPECT_DEATH(kiln_index_user_info(list, 1), "index out of range");
  EXPECT_DEATH(kiln_index_user_info(list, -1), "index out of range");
  EXPECT_DEATH(kiln_free_session_info(reinterpret_cast<ward_session_info*>(list)),
               "not a list of this kind");
  kiln_free_user_info(list);
}

}  // namespace
