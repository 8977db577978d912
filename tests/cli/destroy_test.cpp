// delete, delete-user, destroy, destroy-many and destroy-all end to end.
#include "harness.h"

namespace {

using Lines = std::vector<std::string>;

// Two records can disagree here: the stored entries, seen through list, and the containers the
// facility holds, seen through facilityState(). log() shows which facility calls a command made,
// and in what order.
class Destroy : public WardctlTest {};

TEST_F(Destroy, DefaultContainerCannotBeRemoved) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"delete", "--wardid", "0"},
                                                                 {"destroy", "--wardid", "0"}}) {
    const RunResult r = run(args, "", {"WARD_SIM_FLAGS=2", "WARD_SIM_INIT_ERRNO=1"});
    EXPECT_EQ(r.out, "default container can't be deleted\n");
    EXPECT_EQ(r.status, 1);
  }
  // No "init" line either: the refusal comes before the facility is opened, so the simulator
  // settings above don't affect the message.
  EXPECT_EQ(log(), Lines{});
}

TEST_F(Destroy, DeleteRemovesContainerAndEntry) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "5"}).status, 0);
  // Drops the lines that set logged, so the comparison below sees the calls of delete alone.
  clearLog();
  EXPECT_EQ(run({"delete", "--wardid", "1000"}).status, 0);
  EXPECT_EQ(log(), (Lines{"init", "delete 1000", "free"}));
  EXPECT_EQ(run({"list"}).out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n");
  EXPECT_EQ(facilityState(), "");
}

TEST_F(Destroy, DeleteReportsWhatIsMissing) {
  // A container without an entry: delete removes it from the facility first, and only then reports
  // the missing key.
  facilityHolds("container 1000 1 1 1 1\n");
  const RunResult noEntry = run({"delete", "--wardid", "1000"});
  EXPECT_EQ(noEntry.out, "Error: key not found\n");
  EXPECT_EQ(noEntry.status, 1);
  EXPECT_EQ(facilityState(), "");  // removed from the facility all the same

  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "5"}).status, 0);
  // The reverse case, an entry without a container: the facility's error ends the command before
  // the entry is touched.
  facilityHolds("");
  const RunResult notHeld = run({"delete", "--wardid", "1000"});
  EXPECT_EQ(notHeld.out, "delete error No such file or directory got id 1000\n");
  EXPECT_EQ(notHeld.status, 1);
  EXPECT_NE(run({"list"}).out.find("\n1000\t5\t"), std::string::npos);  // the entry stays
}

TEST_F(Destroy, DestroyKeepsTheEntrySoApplyBringsItBack) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "5"}).status, 0);
  EXPECT_EQ(run({"destroy", "--wardid", "1000"}).status, 0);
  EXPECT_EQ(facilityState(), "");
  ASSERT_EQ(run({"apply", "--wardid", "1000"}).status, 0);
  // Only the 5 was given to set; the other three limits equal those of the default container.
  EXPECT_EQ(facilityState(), "container 1000 5 2147483648 2147483648 16\n");
}

TEST_F(Destroy, DestroyManyStopsAtTheFirstFailure) {
  facilityHolds("container 5 1 1 1 1\ncontainer 7 1 1 1 1\ncontainer 8 1 1 1 1\n");
  // The ids come from standard input and are handled one by one: 5 and 7 stay removed, 0 is
  // refused, and 8 is never reached.
  const RunResult r = run({"destroy-many"}, "5\n7\n0\n8\n");
  EXPECT_EQ(r.out, "default container can't be deleted\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (Lines{"init", "delete 5", "delete 7", "free"}));  // one handle per run
  EXPECT_EQ(facilityState(), "container 8 1 1 1 1\n");
}

TEST_F(Destroy, DestroyAllRemovesEveryContainerInOrder) {
  facilityHolds("container 9 1 1 1 1\ncontainer 0 1 1 1 1\ncontainer 3 1 1 1 1\n");
  EXPECT_EQ(run({"destroy-all"}).status, 0);
  // The order is the one the facility lists, not sorted by id, and container 0 goes too, although
  // delete and destroy refuse it.
  EXPECT_EQ(log(), (Lines{"init", "get_limits -1", "delete 9", "delete 0", "delete 3", "free"}));
  facilityHolds("container 9 1 1 1 1\ncontainer 3 1 1 1 1\n");
  clearLog();
  // Fails the delete of id 3 with error 1, "Operation not permitted"; container 9, deleted before
  // it, stays gone.
  const RunResult r = run({"destroy-all"}, "", {"WARD_SIM_FAIL=delete:3:1"});
  EXPECT_EQ(r.out, "delete error Operation not permitted for id 3\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(facilityState(), "container 3 1 1 1 1\n");
}

}  // namespace
