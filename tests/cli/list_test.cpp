// list and list-user end to end, in plain, table and JSON mode.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace {

const std::string kHeader = "ID\tCPU\tPMEM\tSMEM\tNPROC\n";
const std::string kDefaultRow = "0\t100\t2147483648\t2147483648\t16\n";

class List : public WardctlTest {
 protected:
  // The three containers of the table examples.
  void storeThreeContainers() {
    ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "unlimited", "--pmem", "1G", "--nproc", "50"}).status, 0);
    ASSERT_EQ(run({"set", "--wardid", "1001", "--cpu", "250", "--pmem", "512M", "--smem", "0",
                   "--nproc", "unlimited"}).status, 0);
  }
};

TEST_F(List, EmptyStateDirectoryGetsTheBuiltInDefault) {
  const RunResult r = run({"list"});
  EXPECT_EQ(r.out, kHeader + kDefaultRow);
  EXPECT_EQ(r.status, 0);
  for (const char* file : {"/limits.db", "/limits.db.idx", "/limits.lock"}) {
    struct stat st {};
    ASSERT_EQ(stat((stateDir() + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(List, PlainTableAndJsonOfTheSameContainers) {
  storeThreeContainers();
  EXPECT_EQ(run({"list"}).out, kHeader + kDefaultRow +
                                   "1000\t0\t1073741824\t2147483648\t50\n"
                                   "1001\t250\t536870912\t0\t0\n");
  EXPECT_EQ(run({"list", "--human", "1"}).out, golden("list_human1.txt"));
  EXPECT_EQ(run({"list", "--human=2"}).out, golden("list_human2.txt"));
  EXPECT_EQ(run({"list", "--human", "-3"}).out, golden("list_human1.txt"));
  EXPECT_EQ(run({"list", "--json", "--human", "2"}).out, golden("list_three.json"));
}

// Rows go out as they are formatted, so every value is read before the first:
// a value that cannot be read gives the error alone, never part of a listing.
TEST_F(List, AnUnreadableValuePrintsOnlyTheError) {
  storeThreeContainers();
  const std::string data = stateDir() + "/limits.db";
  std::filesystem::resize_file(data, std::filesystem::file_size(data) - 3);
  const RunResult plain = run({"list"});
  EXPECT_EQ(plain.status, 1);
  ASSERT_EQ(plain.out.find('\n'), plain.out.size() - 1) << plain.out;
  const std::string message = plain.out.substr(0, plain.out.size() - 1);
  EXPECT_EQ(run({"list", "--human", "2"}).out, plain.out);
  const RunResult json = run({"list", "--json"});
  EXPECT_EQ(json.out, "{\n  \"err\": \"" + message + "\",\n  \"data\": null\n}\n");
  EXPECT_EQ(json.status, 1);
}

TEST_F(List, JsonOfTheDefaultContainerOnly) {
  EXPECT_EQ(run({"list", "--json"}).out, golden("list_default.json"));
}

TEST_F(List, UnsetFieldsFollowTheStoredDefault) {
  ASSERT_EQ(run({"set", "--wardid", "0", "--pmem", "0"}).status, 0);
  ASSERT_EQ(run({"set", "--wardid", "5", "--cpu", "7"}).status, 0);
  EXPECT_EQ(run({"list"}).out, kHeader + "0\t100\t0\t2147483648\t16\n5\t7\t0\t2147483648\t16\n");
}

TEST_F(List, ListUserShowsNamesDefaultAndBareIds) {
  addUser("hostuser", 1000);
  ASSERT_EQ(run({"set", "--wardid", "1000", "--pmem", "0", "--smem", "1G", "--nproc", "50"}).status, 0);
  ASSERT_EQ(run({"set", "--wardid", "4242", "--cpu", "5"}).status, 0);
  EXPECT_EQ(run({"list-user"}).out, kHeader + "default\t100\t2147483648\t2147483648\t16\n"
                                              "hostuser\t100\t0\t1073741824\t50\n"
                                              "4242\t5\t2147483648\t2147483648\t16\n");
  EXPECT_EQ(run({"list-user", "--json"}).out, golden("list_user.json"));
}

// A long listing reads the user database once; names it does not hold still
// come out as bare ids, and the order stays the database's. A table is as
// wide as its longest name.
TEST_F(List, LongListUserMatchesOneLookupPerRow) {
  std::string ids;
  std::string expected = kHeader + "default\t100\t2147483648\t2147483648\t16\n";
  const std::string cells = " | 100  | 2147483648  | 2147483648  | 16    \n";
  std::string table =
      "ID        | CPU  | PMEM        | SMEM        | NPROC \n"
      "--------- | ---- | ----------- | ----------- | ------\n"
      "default  " + cells;
  for (unsigned uid = 2000; uid < 2100; ++uid) {
    ids += std::to_string(uid) + "\n";
    const std::string name = uid % 2 ? "user" + std::to_string(uid) : std::to_string(uid);
    if (uid % 2) {
      addUser(name, uid);
    }
    expected += name + "\t100\t2147483648\t2147483648\t16\n";
    table += name + std::string(9 - name.size(), ' ') + cells;
  }
  // An entry without a name shows the id, as for a uid without an entry.
  std::ofstream(root() + "/passwd", std::ios::app) << ":x:2000:1::/:/bin/sh\n";
  ASSERT_EQ(run({"apply-many"}, ids).status, 0);
  EXPECT_EQ(run({"list-user"}).out, expected);
  EXPECT_EQ(run({"list-user", "--human", "1"}).out, table + "\n");
}

}  // namespace
