// SPDX-License-Identifier: MIT
#include "common/users.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemUsers, AUserNameGivesItsUidAndAnUnknownOrNulCarryingNameMinusOne) {
  EXPECT_EQ(getSystemUserId("root"), 0);
  EXPECT_EQ(getSystemUserId("no-such-user-for-wardctl-tests"), -1);
  EXPECT_EQ(getSystemUserId(""), -1);
  // Through the C interface this would be the lookup of "root".
  EXPECT_EQ(getSystemUserId(std::string("root\0x", 6)), -1);
}

TEST(SystemUsers, AUidGivesItsNameAndAnUnknownOrWiderThan32BitUidNothing) {
  EXPECT_EQ(getSystemUserName(0), "root");
  EXPECT_EQ(getSystemUserName(3999999999), "");
  EXPECT_EQ(getSystemUserName(-1), "");
  // Narrowed to 32 bits this would be uid 0.
  EXPECT_EQ(getSystemUserName(int64_t{1} << 32), "");
}

}  // namespace
