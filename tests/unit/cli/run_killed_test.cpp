// SPDX-License-Identifier: MIT
// Changes of many containers killed at a named moment (the simulator kills
// the run right after it took a given container), then another run: the
// killed run's change must be finished by the next run that changes limits
// (or by apply-all, which the boot unit runs), so that the facility holds
// for every container what list shows. A kill never leaves the facility with
// a value the database does not hold.
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <sstream>

#include "run_fixture.h"

namespace {

using Row = std::vector<int64_t>;  // cpu, pmem, smem, nproc

// list's rows by container id.
std::map<uint32_t, Row> listed(const std::string& text) {
  std::map<uint32_t, Row> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t id = 0;
    Row row(4);
    fields >> id >> row[0] >> row[1] >> row[2] >> row[3];
    rows[id] = row;
  }
  return rows;
}

// The simulator's containers by id.
std::map<uint32_t, Row> held(const std::string& state) {
  std::map<uint32_t, Row> rows;
  std::istringstream in(state);
  for (std::string word; in >> word;) {
    if (word != "container") {
      std::getline(in, word);
      continue;
    }
    uint32_t id = 0;
    Row row(4);
    in >> id >> row[0] >> row[1] >> row[2] >> row[3];
    rows[id] = row;
  }
  return rows;
}

struct Kill {
  const char* name;
  Lines args;
  std::string in;
  const char* killAfter;  // the simulator's call after which the run is killed
  Lines next;             // the run that must finish the change
  Lines nextEnv{};
  bool drifted = false;   // the facility holds other values than stored, as after a reboot
};

void PrintTo(const Kill& kill, std::ostream* os) { *os << kill.name; }

class KilledChange : public RunFixture, public testing::WithParamInterface<Kill> {
 protected:
  // Containers 1001 to 1010 stored with their own pmem, container 0 with
  // nproc 20, and container 7 in the facility without an entry (a login's).
  void SetUp() override {
    RunFixture::SetUp();
    facilityHolds("container 7 1 1 1 1\n");
    std::string ids;
    for (int id = 1001; id <= 1010; ++id) {
      ids += std::to_string(id) + "\n";
    }
    ASSERT_EQ(run({"apply-many", "--pmem", "300M"}, ids).status, 0);
    ASSERT_EQ(run({"set", "--wardid", "0", "--nproc", "20"}).status, 0);
  }

  // Runs args in a child process that the simulator kills after the call
  // `killAfter`; fails unless the kill landed.
  void runKilled(const Lines& args, const std::string& input, const char* killAfter) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("WARD_SIM_KILL", killAfter, 1);
      _exit(run(args, input).status == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the run was not killed after " << killAfter;
  }

  std::string markText() const { return readFile(stateDir() + "/limits.unfinished"); }

  // Every container of the facility holds what list shows for it, or
  // container 0's row where it has none (or is gone, after an apply-all);
  // every stored container is in the facility.
  void expectFacilityMatchesList(bool unstoredRemoved) {
    const Outcome list = run({"list"});
    ASSERT_EQ(list.status, 0) << list.out;
    const auto rows = listed(list.out);
    const auto facility = held(facilityState());
    for (const auto& [id, row] : facility) {
      if (auto own = rows.find(id); own != rows.end()) {
        EXPECT_EQ(row, own->second) << "container " << id;
      } else if (unstoredRemoved) {
        ADD_FAILURE() << "container " << id << " has no entry and is still in the facility";
      } else {
        EXPECT_EQ(row, rows.at(0)) << "container " << id << " does not follow container 0";
      }
    }
    for (const auto& [id, row] : rows) {
      EXPECT_TRUE(facility.contains(id)) << "container " << id << " is not in the facility";
    }
  }
};

TEST_P(KilledChange, IsFinishedByTheNextRun) {
  const Kill& kill = GetParam();
  if (kill.drifted) {
    std::string state = "container 7 1 1 1 1\n";
    for (int id = 0; id <= 1010; id = id == 0 ? 1001 : id + 1) {
      state += "container " + std::to_string(id) + " 1 1 1 1\n";
    }
    facilityHolds(state);
  }
  runKilled(kill.args, kill.in, kill.killAfter);
  ASSERT_NE(markText(), "") << "the killed run left no mark of its change";
  const Outcome next = run(kill.next, "", kill.nextEnv);
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(markText(), "");
  expectFacilityMatchesList(kill.next[0] == "apply-all");
}

std::string tenIds() {
  std::string ids;
  for (int id = 1001; id <= 1010; ++id) {
    ids += std::to_string(id) + "\n";
  }
  return ids;
}

const Lines kSetAnother = {"set", "--wardid", "99", "--cpu", "5"};
const Lines kApplyAll = {"apply-all"};
const Lines kApplyMany = {"apply-many", "--nproc", "33"};
const Lines kSetDefaults = {"set", "--wardid", "0", "--pmem", "200M"};

INSTANTIATE_TEST_SUITE_P(
    AtEachMoment, KilledChange,
    testing::Values(Kill{"ApplyManyAfterItsFirstId", kApplyMany, tenIds(), "set:1001", kSetAnother},
                    Kill{"ApplyManyHalfWay", kApplyMany, tenIds(), "set:1006", kApplyAll},
                    Kill{"ApplyManyAfterItsLastId", kApplyMany, tenIds(), "set:1010", kSetAnother},
                    Kill{"ApplyManyThenADelete", kApplyMany, tenIds(), "set:1002",
                         {"delete", "--wardid", "1009"}},
                    Kill{"ApplyManyOfTheDefaultAmongOthers", kApplyMany, "1002\n0\n1003\n",
                         "set:7", kSetAnother},
                    Kill{"DefaultsAfterContainer0", kSetDefaults, "", "set:0", kSetAnother},
                    Kill{"DefaultsAmongFollowers", kSetDefaults, "", "set:7", kApplyAll},
                    Kill{"DefaultsAmongStored", kSetDefaults, "", "set:1004", kSetAnother},
                    Kill{"ApplyAllHalfWay", kApplyAll, "", "set:1005", kSetAnother, {}, true},
                    Kill{"ApplyAllAfterRemoving", kApplyAll, "", "delete:7", kApplyAll, {}, true}),
    [](const testing::TestParamInfo<Kill>& info) { return std::string(info.param.name); });

// A value the facility refuses while the next run finishes the change gets
// the container's entry from before back: as the killed run would have left
// it had the facility refused it then.
TEST_F(KilledChange, ARefusalWhileFinishingPutsTheEntryFromBeforeBack) {
  runKilled(kApplyMany, tenIds(), "set:1001");
  const Outcome next = run(kSetAnother, "", {"WARD_SIM_FAIL=set:1005:22"});
  ASSERT_EQ(next.status, 0) << next.out;
  const auto rows = listed(run({"list"}).out);
  EXPECT_EQ(rows.at(1005), (Row{100, 314572800, 2147483648, 20}));
  EXPECT_EQ(rows.at(1006), (Row{100, 314572800, 2147483648, 33}));
  expectFacilityMatchesList(false);
}

}  // namespace
