// SPDX-License-Identifier: MIT
// The process end to end: what a reader that went away does to the exit status.
#include "harness.h"

namespace {

class BrokenPipe : public WardctlTest {};

TEST_F(BrokenPipe, AReaderThatWentAwayDoesNotChangeTheStatus) {
  EXPECT_EQ(runIntoClosedPipe({"list"}), 0);
  EXPECT_EQ(runIntoClosedPipe({"climits", "--wardid", "5"}), 1);
}

}  // namespace
