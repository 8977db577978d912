// climits, climits-user and list-sessions end to end: what the facility
// holds, as it reports it.
#include "harness.h"

namespace {

using Lines = std::vector<std::string>;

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

TEST_F(Query, ClimitsListsEveryContainerInTheFacilitysOrder) {
  const RunResult r = run({"climits"});
  EXPECT_EQ(r.out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n1000\t150\t1073741824\t0\t50\n4242\t0\t0\t2147483648\t0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (Lines{"init", "get_limits -1", "free"}));
  EXPECT_EQ(run({"climits", "--wardid", "4242", "--human", "2"}).out,
            "ID    | CPU        | PMEM       | SMEM    | NPROC     \n"
            "----- | ---------- | ---------- | ------- | ----------\n"
            "4242  | unlimited  | unlimited  | 2.0GiB  | unlimited \n\n");
}

TEST_F(Query, ClimitsUserNamesKnownUsersOnly) {
  addUser("hostuser", 1000);
  EXPECT_EQ(run({"climits-user", "--extended-info"}).out,
            "ID\tCPU\tPMEM\tSMEM\tNPROC\nhostuser\t150\t1073741824\t0\t50\n4242\t0\t0\t2147483648\t0\n");
  EXPECT_EQ(run({"climits-user", "--username", "hostuser", "--json"}).out,
            "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"Id\": 1000,\n      \"Cpu\": 150,\n"
            "      \"Pmem\": 1073741824,\n      \"Smem\": 0,\n      \"Nproc\": 50,\n"
            "      \"Uname\": \"hostuser\"\n    }\n  ]\n}\n");
}

TEST_F(Query, FailingQueryPrintsOnlyItsMessage) {
  const RunResult r = run({"climits", "--wardid", "5"});
  EXPECT_EQ(r.out, "get limits error No such file or directory for id 5\n");
  EXPECT_EQ(r.status, 1);
  const RunResult s = run({"list-sessions", "--json"}, "", {"WARD_SIM_FAIL=get_sessions:*:5"});
  EXPECT_EQ(s.out, "{\n  \"err\": \"get sessions error Input/output error for id -1\",\n  \"data\": null\n}\n");
  EXPECT_EQ(s.status, 1);
}

TEST_F(Query, SessionsShowUnsignedFieldsAndRidOnlyInJson) {
  EXPECT_EQ(run({"list-sessions"}).out,
            "ID\tSID\tSFLAGS\tSNPROC\tPID\n1000\t3\t5\t2\t18446744073709551615\n4242\t9\t0\t1\t31337\n");
  EXPECT_EQ(run({"list-sessions", "--wardid", "4242", "--json"}).out,
            "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"WssUid\": 4242,\n      \"WssRid\": 4242,\n"
            "      \"WssId\": 9,\n      \"WssFlags\": 0,\n      \"WssNproc\": 1,\n      \"WssPid\": 31337\n"
            "    }\n  ]\n}\n");
  EXPECT_EQ(log().back(), "free");
}

TEST_F(Query, EmptyListingsInEveryMode) {
  facilityHolds("");
  EXPECT_EQ(run({"list-sessions"}).out, "ID\tSID\tSFLAGS\tSNPROC\tPID\n");
  EXPECT_EQ(run({"climits", "--json"}).out, "{\n  \"err\": \"\",\n  \"data\": null\n}\n");
  EXPECT_EQ(run({"climits", "--human", "1"}).out,
            "ID  | CPU  | PMEM  | SMEM  | NPROC \n--- | ---- | ----- | ----- | ------\n\n");
}

}  // namespace
