// SPDX-License-Identifier: MIT
// A read-only state directory end to end: the reading commands work on a
// read-only mount, the writing ones fail with the system's message.
#include <filesystem>

#include "first_kinds.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

class ReadOnlyStateDir : public WardctlTest {
 protected:
  std::string index() const { return readFile(stateDir() + "/limits.db.idx"); }
};

// Reading needs no write: list and export work on a read-only mount, with the
// built-in defaults where none are stored; writing commands fail with the
// system's message.
TEST_F(ReadOnlyStateDir, ReadingCommandsWorkOnAnEmptyReadOnlyStateDirectory) {
  readOnlySrv();
  EXPECT_EQ(run({"list"}).out, kHeader + kDefaultRow);
  ASSERT_EQ(run({"export-limits", root() + "/empty.json"}).status, 0);
  EXPECT_EQ(readFile(root() + "/empty.json"), "[]\n");
  EXPECT_TRUE(fs::is_empty(stateDir()));
}

TEST_F(ReadOnlyStateDir, ReadingCommandsWorkOnAReadOnlyStateDirectory) {
  ASSERT_EQ(run({"import-limits", "/dev/stdin"},
                "[{\"Id\":1000,\"Cpu\":50,\"Pmem\":-1,\"Smem\":-1,\"Nproc\":7}]").status, 0);
  const std::string listed = run({"list"}).out;
  const std::string files = readFile(stateDir() + "/limits.db") + index();
  readOnlySrv();
  EXPECT_EQ(run({"list"}).out, listed);
  EXPECT_EQ(run({"list", "--json"}).status, 0);
  ASSERT_EQ(run({"export-limits", root() + "/export.json"}).status, 0);
  EXPECT_NE(readFile(root() + "/export.json").find("\"Nproc\": 7"), std::string::npos);
  const RunResult set = run({"set", "--wardid", "1000", "--cpu", "5"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "open /srv/ward-container/limits.db: read-only file system\n");
  EXPECT_EQ(readFile(stateDir() + "/limits.db") + index(), files);
}

}  // namespace
