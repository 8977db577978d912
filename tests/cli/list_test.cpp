// SPDX-License-Identifier: MIT
// list-user end to end: names from the passwd file, in plain, table and JSON
// mode.
#include <fstream>

#include "first_kinds.h"
#include "harness.h"

namespace {

class List : public WardctlTest {};

TEST_F(List, ListUserShowsNamesDefaultAndBareIds) {
  addUser("hostuser", 1000);
  ASSERT_EQ(run({"set", "--wardid", "1000", "--pmem", "0", "--smem", "1G", "--nproc", "50"}).status, 0);
  ASSERT_EQ(run({"set", "--wardid", "4242", "--cpu", "5"}).status, 0);
  EXPECT_EQ(run({"list-user"}).out, kHeader + listRows("default\t100\t2147483648\t2147483648\t16\n"
                                                       "hostuser\t100\t0\t1073741824\t50\n"
                                                       "4242\t5\t2147483648\t2147483648\t16\n"));
  EXPECT_EQ(run({"list-user", "--json"}).out, golden("e2e/list_user.json"));
}

// Text from the user database reaches the terminal with its control
// characters escaped; JSON carries it as it is.
TEST_F(List, UserTextCannotSteerTheTerminalOrFakeColumns) {
  addUser("x\t0\t0\t0\t0", 1000);
  addUser("\x1b]0;owned\x07", 1001);
  ASSERT_EQ(run({"apply-many"}, "1000\n1001\n").status, 0);
  const std::string limits = "\t100\t2147483648\t2147483648\t16\n";
  EXPECT_EQ(run({"list-user"}).out, kHeader + listRows("default" + limits + "x\\t0\\t0\\t0\\t0" +
                                                       limits + "\\x1b]0;owned\\x07" + limits));
  EXPECT_NE(run({"list-user", "--human", "1"}).out.find("\n\\x1b]0;owned\\x07  | 100 "),
            std::string::npos);
  EXPECT_NE(run({"list-user", "--json"}).out.find("\"Uname\": \"\\u001b]0;owned\\u0007\""),
            std::string::npos);
}

// A long listing reads the user database once; names it does not hold still
// come out as bare ids, and the order stays the database's. A table is as
// wide as its longest name.
TEST_F(List, LongListUserMatchesOneLookupPerRow) {
  std::string ids;
  std::string expected = kHeader + listRows("default\t100\t2147483648\t2147483648\t16\n");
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
    expected += listRows(name + "\t100\t2147483648\t2147483648\t16\n");
    table += name + std::string(9 - name.size(), ' ') + cells;
  }
  // An entry without a name shows the id, as for a uid without an entry.
  std::ofstream(root() + "/passwd", std::ios::app) << ":x:2000:1::/:/bin/sh\n";
  ASSERT_EQ(run({"apply-many"}, ids).status, 0);
  EXPECT_EQ(run({"list-user"}).out, expected);
  EXPECT_EQ(run({"list-user", "--human", "1"}).out, table + "\n");
}

}  // namespace
