// SPDX-License-Identifier: MIT
// set-user and apply-user end to end: user names resolved through the passwd
// file, and names that have no user.
#include "harness.h"

namespace {

using Lines = std::vector<std::string>;

class SetApply : public WardctlTest {};

TEST_F(SetApply, UnknownUserTouchesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set-user", "--username", "nosuchuser", "--cpu", "5"},
           {"apply-user", "--username", "nosuchuser"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.out, "User id not found\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(log(), Lines{});
}

TEST_F(SetApply, SetUserResolvesTheName) {
  addUser("hostuser", 1000);
  EXPECT_EQ(run({"set-user", "--username", "hostuser", "--nproc", "40"}).status, 0);
  EXPECT_EQ(log(), (Lines{"init", "set 1000 100 0 2147483648 2147483648 40 0 0 0", "free"}));
}

}  // namespace
