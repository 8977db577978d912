// SPDX-License-Identifier: MIT
// climits-user end to end: the facility's containers named by the users of
// the passwd file.
#include <string>
#include <vector>

#include "first_kinds.h"
#include "harness.h"

namespace {

class Query : public WardctlTest {
 protected:
  void SetUp() override {
    WardctlTest::SetUp();
    facilityHolds(
        "# two containers and two sessions\n"
        "container 1000 150 1073741824 0 50\n"
        "container 4242 0 0 2147483648 0\n"
        "session 1000 1000 3 5 2 -1\n"
        "session 4242 4242 9 0 1 31337\n");
  }
};

TEST_F(Query, ClimitsUserNamesKnownUsersOnly) {
  addUser("hostuser", 1000);
  EXPECT_EQ(run({"climits-user", "--extended-info"}).out,
            kHeader + heldRows("hostuser\t150\t1073741824\t0\t50\n4242\t0\t0\t2147483648\t0\n"));
  EXPECT_EQ(run({"climits-user", "--username", "hostuser", "--json"}).out,
            "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"Id\": 1000,\n      \"Cpu\": 150,\n"
            "      \"Pmem\": 1073741824,\n      \"Smem\": 0,\n      \"Nproc\": 50,\n"
            "      \"Uname\": \"hostuser\"\n    }\n  ]\n}\n");
}

// The facility reads id 4294967295 as "all"; a query for that container
// shows it alone, or reports it missing, never the others.
TEST_F(Query, AQueryForTheLastIdNeverShowsOtherContainers) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"climits", "--wardid", "4294967295"},
       "get limits error No such file or directory for id 4294967295\n", 1},
      {{"list-sessions", "--wardid", "4294967295"}, "ID\tSID\tSFLAGS\tSNPROC\tPID\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
  }
  ASSERT_EQ(run({"set", "--wardid", "4294967295", "--cpu", "5"}).status, 0);
  EXPECT_EQ(run({"climits", "--wardid", "4294967295"}).out,
            kHeader + listRows("4294967295\t5\t2147483648\t2147483648\t16\n"));
}

}  // namespace
