// set, set-user, apply, apply-many and apply-all end to end: what is stored,
// what the facility is told, in which order, and every failure's message.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kDefaultsApplied = "100 0 2147483648 2147483648 16 0 0 0";

class SetApply : public WardctlTest {};

TEST_F(SetApply, SetStoresOnlyWhatDiffersAndAppliesTheMerge) {
  const RunResult r = run({"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 1000 200 0 1073741824 2147483648 16 0 0 0", "free"}));
  EXPECT_EQ(run({"export-limits", root() + "/x.json"}).status, 0);
  EXPECT_EQ(readFile(root() + "/x.json"), golden("set_1000.json"));
}

TEST_F(SetApply, ApplyReNormalisesTheStoredEntry) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "100", "--nproc", "50", "--force-save"}).status, 0);
  ASSERT_EQ(run({"apply", "--wardid", "1000"}).status, 0);
  // cpu equals the default and becomes -1; force-saved fields equal to the
  // default become -1 as well; the own nproc stays.
  EXPECT_EQ(run({"list"}).out,
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n"
            "1000\t100\t2147483648\t2147483648\t50\n");
  run({"export-limits", root() + "/x.json"});
  EXPECT_NE(readFile(root() + "/x.json").find("\"Id\": 1000,\n    \"Cpu\": -1,\n    \"Pmem\": -1,\n"
                                             "    \"Smem\": -1,\n    \"Nproc\": 50\n"),
            std::string::npos);
}

TEST_F(SetApply, DefaultContainerChangeReachesEveryContainer) {
  facilityHolds("container 0 100 2147483648 2147483648 16\ncontainer 7 100 1 1 1\n");
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "300"}).status, 0);
  clearLog();
  const RunResult r = run({"set", "--wardid", "0", "--cpu", "200"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 0 200 0 2147483648 2147483648 16 0 0 0", "get_limits -1",
                          "set 7 200 0 2147483648 2147483648 16 0 0 0", "free", "init",
                          "set 1000 300 0 2147483648 2147483648 16 0 0 0", "free"}));
}

TEST_F(SetApply, ApplyAllMakesTheFacilityMatchTheDatabase) {
  facilityHolds("container 0 1 1 1 1\ncontainer 7 1 1 1 1\n");
  ASSERT_EQ(run({"set", "--wardid", "1000", "--nproc", "50"}).status, 0);
  clearLog();
  EXPECT_EQ(run({"apply-all"}).status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 0 " + kDefaultsApplied, "get_limits -1", "delete 7",
                          "set 1000 100 0 2147483648 2147483648 50 0 0 0", "free"}));
}

// One facility handle serves the whole run.
TEST_F(SetApply, ApplyManyAppliesEveryIdWithTheGivenOptions) {
  const RunResult r = run({"apply-many", "--nproc", "30"}, "1000\n\n   \r\n +1001 \r\n1002");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 1000 100 0 2147483648 2147483648 30 0 0 0",
                          "set 1001 100 0 2147483648 2147483648 30 0 0 0",
                          "set 1002 100 0 2147483648 2147483648 30 0 0 0", "free"}));
}

TEST_F(SetApply, ApplyManyKeepsWhatWasDoneBeforeAFailingId) {
  const RunResult r =
      run({"apply-many", "--cpu", "70"}, "5\n7\n9\n", {"WARD_SIM_FAIL=set:7:5"});
  EXPECT_EQ(r.out, "set limits error Input/output error for id 7\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (Lines{"init", "set 5 70 0 2147483648 2147483648 16 0 0 0",
                          "set 7 70 0 2147483648 2147483648 16 0 0 0", "free"}));
  EXPECT_EQ(run({"list"}).out,
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n"
            "5\t70\t2147483648\t2147483648\t16\n");
}

TEST_F(SetApply, ApplyManyStopsAtTheFirstBadLine) {
  const RunResult r = run({"apply-many"}, "5\nx\n7\n");
  EXPECT_EQ(r.out, "Parameter from stdin is incorrect: x, parsing integer \"x\": invalid syntax\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (Lines{"init", "set 5 " + kDefaultsApplied, "free"}));
}

TEST_F(SetApply, ApplyManyWithTheDefaultContainerReappliesAll) {
  ASSERT_EQ(run({"set", "--wardid", "9", "--cpu", "50"}).status, 0);
  clearLog();
  EXPECT_EQ(run({"apply-many", "--cpu", "200"}, "0\n9\n").status, 0);
  // Container 9 follows the new default in every field it does not set.
  EXPECT_EQ(log(), (Lines{"init", "set 0 200 0 2147483648 2147483648 16 0 0 0", "get_limits -1",
                          "set 9 50 0 2147483648 2147483648 16 0 0 0",
                          "set 9 200 0 2147483648 2147483648 16 0 0 0", "free"}));
}

TEST_F(SetApply, RefusedLimitsStoreNothing) {
  const RunResult r = run({"set", "--wardid", "1000", "--cpu", "200"}, "",
                          {"WARD_SIM_FAIL=set:1000:22"});
  EXPECT_EQ(r.out, "set limits error Invalid argument for id 1000\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(run({"list"}).out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n");
}

TEST_F(SetApply, FailureInsidePropagationNamesTheDefaultContainer) {
  facilityHolds("container 7 1 1 1 1\n");
  const RunResult r = run({"apply", "--wardid", "0"}, "", {"WARD_SIM_FAIL=set:7:5"});
  EXPECT_EQ(r.out, "set limits error Input/output error for id 0\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(SetApply, FacilityFailuresInEveryOutputMode) {
  struct Case {
    std::vector<std::string> env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"WARD_SIM_FLAGS=2", "WARD_SIM_INIT_ERRNO=1"},
       "WARD limiting disabled. For enabling use \"ward_admin limiting on\" command"},
      {{"WARD_SIM_INIT_ERRNO=13"}, "init error Permission denied"},
      {{"WARD_SIM_INIT_ERRNO=13", "WARD_SIM_NO_ERRTEXT=1"}, "init error Not enough memory"},
  };
  for (const Case& c : cases) {
    const RunResult plain = run({"set", "--wardid", "5", "--cpu", "1", "--human", "2"}, "", c.env);
    EXPECT_EQ(plain.out, c.message + "\n");
    EXPECT_EQ(plain.status, 1);
  }
  const RunResult json = run({"apply-all", "--json"}, "", cases[0].env);
  EXPECT_EQ(json.out,
            "{\n  \"err\": \"WARD limiting disabled. For enabling use \\\"ward_admin limiting on\\\" "
            "command\",\n  \"data\": null\n}\n");
  EXPECT_EQ(json.status, 1);
}

TEST_F(SetApply, UnknownUserOrIdTouchesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set-user", "--username", "nosuchuser", "--cpu", "5"},
           {"apply-user", "--username", "nosuchuser"},
           {"apply", "--wardid", "-1"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.out, "User id not found\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(log(), Lines{});
  const RunResult wide = run({"set", "--wardid", "4294967296", "--cpu", "5"});
  EXPECT_EQ(wide.out, "container id 4294967296 out of range\n");
  EXPECT_EQ(wide.status, 1);
  EXPECT_EQ(log(), Lines{});
}

TEST_F(SetApply, SetUserResolvesTheName) {
  addUser("hostuser", 1000);
  EXPECT_EQ(run({"set-user", "--username", "hostuser", "--nproc", "40"}).status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 1000 100 0 2147483648 2147483648 40 0 0 0", "free"}));
}

TEST_F(SetApply, NowaitFailsAtOnceWhileTheLockIsHeld) {
  run({"list"});  // creates the lock file
  const int fd = open((stateDir() + "/limits.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  clearLog();
  const RunResult r = run({"set", "--wardid", "5", "--cpu", "1", "-w"});
  EXPECT_EQ(r.out, "database already locked. Error\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (Lines{"init", "free"}));
  // A reader shares the lock.
  EXPECT_EQ(run({"list", "--nowait"}).status, 0);
  close(fd);
}

TEST_F(SetApply, MissingStateDirectoryIsReported) {
  std::filesystem::remove_all(stateDir());
  const RunResult r = run({"set", "--wardid", "5", "--cpu", "1"});
  EXPECT_EQ(r.out, "open /srv/ward-container/limits.lock: no such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
