// SPDX-License-Identifier: MIT
// Where an export goes when the name is not simply a new file: names of
// other users in a shared directory, dangling links, the longest names.
#include "transfer/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include "../settings/settings_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

Result<void> writeText(const std::string& path, const std::string& text) {
  auto target = OutputTarget::open(path);
  if (!target) {
    return passOn(target);
  }
  return target->write([&](const BlockWriter& write) { return write(text); });
}

class OutputTargetTest : public StateDirTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to give files to another user";
    }
    StateDirTest::SetUp();
    oldMask_ = umask(022);
  }
  void TearDown() override {
    umask(oldMask_);
    StateDirTest::TearDown();
  }
  static struct stat lstatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
  }
  mode_t oldMask_ = 0;
};

// In a sticky directory anyone may plant a name; what they planted gives the
// new file neither its owner nor its mode.
TEST_F(OutputTargetTest, OnlyTheUsersOwnRegularFileGivesItsOwnerAndMode) {
  const std::string shared = paths_.dir + "/shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const std::string target = shared + "/export.json";
  const struct {
    const char* name;
    bool link;
    uid_t owner;
    mode_t mode;
    mode_t want;
  } cases[] = {
      {"own file keeps its mode", false, 0, 0640, 0640},
      {"another user's file", false, kOther, 0666, 0644},
      {"another user's link", true, kOther, 0, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    const std::string elsewhere = paths_.dir + "/elsewhere";
    writeFile(elsewhere, "theirs");
    chmod(elsewhere.c_str(), 0666);
    if (c.link) {
      ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
      ASSERT_EQ(lchown(target.c_str(), c.owner, c.owner), 0);
    } else {
      writeFile(target, "old");
      ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    ASSERT_TRUE(writeText(target, "new"));
    const struct stat st = lstatOf(target);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(readFile(elsewhere), "theirs");
  }
}

TEST_F(OutputTargetTest, ADanglingLinkOfTheUserLeadsToTheFileItNames) {
  const std::string link = paths_.dir + "/link.json";
  ASSERT_EQ(symlink("made.json", link.c_str()), 0);
  ASSERT_TRUE(writeText(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(paths_.dir + "/made.json"), "new");
}

TEST_F(OutputTargetTest, TheLongestNamesCanBeWritten) {
  for (const size_t length : {242, 243, 250, 255}) {
    SCOPED_TRACE(length);
    const std::string target = paths_.dir + "/" + std::string(length, 'n');
    auto written = writeText(target, "new");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(readFile(target), "new");
    fs::remove(target);
  }
  EXPECT_TRUE(fs::is_empty(paths_.dir));
}

}  // namespace
