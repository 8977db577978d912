// The process end to end: what a reader that went away does to the exit status.
#include "harness.h"

namespace {

class FrontEnd : public WardctlTest {};

TEST_F(FrontEnd, AReaderThatWentAwayDoesNotChangeTheStatus) {
  EXPECT_EQ(runIntoClosedPipe({"list"}), 0);
  EXPECT_EQ(runIntoClosedPipe({"climits", "--wardid", "5"}), 1);
}

}  // namespace
