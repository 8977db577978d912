// SPDX-License-Identifier: MIT
#include "output/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A temporary file the sink writes to; read back after the sink is gone.
class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array, and
    // path_ is copied only afterwards.
    char name[] = "/tmp/ward_sink_XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }
  std::string written() const {
    std::string text;
    char block[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset, so reading starts at the beginning although the sink's writes
      // have moved the position of the same descriptor.
      const ssize_t n = pread(fd_, block, sizeof block, at);
      if (n <= 0) return text;
      text.append(block, static_cast<size_t>(n));
      at += n;
    }
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(FileSinkTest, LargeAndSmallWritesKeepTheirOrder) {
  const std::string big(200000, 'x');
  {
    Sink sink(fd_);
    sink.write("head\n");
    sink.write(big);
    sink.write("tail\n");
    EXPECT_FALSE(sink.failed());
  }
  EXPECT_EQ(written(), "head\n" + big + "tail\n");
}

TEST(Sink, AFailedWriteIsRememberedAndEndsAllOutput) {
  // A descriptor opened read-only makes write fail. The large text below fails without a flush,
  // and the later write and flush must not clear the error.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    Sink sink(fd);
    sink.write(std::string(100000, 'x'));
    EXPECT_TRUE(sink.failed());
    sink.write("more\n");
    sink.flush();
    EXPECT_TRUE(sink.failed());
  }
  close(fd);
}

}  // namespace
