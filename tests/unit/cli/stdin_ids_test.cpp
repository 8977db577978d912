// SPDX-License-Identifier: MIT
#include "cli/stdin_ids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
  std::vector<int64_t> ids;
  std::string error;  // empty on success
};

// Feeds input from a file, as a shell redirection would, and collects the ids.
Outcome readIds(const std::string& input) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(fwrite(input.data(), 1, input.size(), file), input.size());
  fflush(file);
  rewind(file);
  Outcome outcome;
  auto read = forEachStdinId(fileno(file), [&](int64_t id) -> Result<void> {
    outcome.ids.push_back(id);
    return {};
  });
  if (!read) {
    outcome.error = read.error().message;
  }
  fclose(file);
  return outcome;
}

TEST(StdinIds, LinesBlanksAndEndings) {
  const Outcome o = readIds("5\n\n   \n\t7\r\n +8 \r\n-1\n9");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.ids, (std::vector<int64_t>{5, 7, 8, -1, 9}));
  EXPECT_EQ(readIds("").ids, std::vector<int64_t>{});
}

TEST(StdinIds, TheFirstBadLineStopsTheReading) {
  const Outcome o = readIds("5\n x1 \n7\n");
  EXPECT_EQ(o.ids, std::vector<int64_t>{5});
  EXPECT_EQ(o.error, "Parameter from stdin is incorrect: x1, parsing integer \"x1\": invalid syntax");
  EXPECT_EQ(readIds("99999999999999999999\n").error,
            "Parameter from stdin is incorrect: 99999999999999999999, parsing integer "
            "\"99999999999999999999\": value out of range");
}

// A line too long to be an id is reported, not taken as the end of the input:
// the ids after it would otherwise be dropped without a word.
TEST(StdinIds, AnOverlongLineIsAnError) {
  const std::string longest = std::string(65534, ' ') + "1";
  EXPECT_EQ(readIds(longest + "\n2\n").ids, (std::vector<int64_t>{1, 2}));
  const Outcome o = readIds("3\n" + std::string(65536, ' ') + "\n4\n");
  EXPECT_EQ(o.ids, std::vector<int64_t>{3});
  EXPECT_EQ(o.error, "Parameter from stdin is incorrect: line longer than 65535 bytes");
  EXPECT_EQ(readIds(std::string(200000, '7')).error,
            "Parameter from stdin is incorrect: line longer than 65535 bytes");
}

TEST(StdinIds, AnActionErrorStopsTheReading) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "1\n2\n3\n", 6), 6);
  close(fds[1]);
  std::vector<int64_t> seen;
  auto read = forEachStdinId(fds[0], [&](int64_t id) -> Result<void> {
    seen.push_back(id);
    return id == 2 ? fail("stop") : Result<void>{};
  });
  close(fds[0]);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "stop");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}

}  // namespace
