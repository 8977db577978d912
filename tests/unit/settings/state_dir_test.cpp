// SPDX-License-Identifier: MIT
// The state directory is reached through checks of every directory and link
// on its path, and then used through one descriptor.
#include "settings/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include "settings/lock.h"
#include "settings_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

class StateDirPathTest : public StateDirTest {
 protected:
  // paths_.dir/parent/ward: the state directory under a parent of its own.
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to give files to another user";
    }
    StateDirTest::SetUp();
    parent_ = paths_.dir + "/parent";
    state_.dir = parent_ + "/ward";
    fs::create_directories(state_.dir);
    chmod(parent_.c_str(), 0755);
    chmod(state_.dir.c_str(), 0700);
  }
  std::string lockError() {
    auto lock = DbLock::take(state_, LockKind::Shared, true);
    return lock ? "" : lock.error().message;
  }

  std::string parent_;
  StatePaths state_{"", files_};
};

TEST_F(StateDirPathTest, EveryDirectoryAndLinkOnThePathIsChecked) {
  const std::string unsafe = "unsafe state directory " + parent_ + "/ward: ";
  const struct {
    const char* name;
    mode_t parentMode;
    uid_t parentOwner;
    uid_t stateOwner;
    std::string expected;
  } cases[] = {
      {"closed parent", 0755, 0, 0, ""},
      {"sticky world-writable parent", 01777, 0, 0, ""},
      {"world-writable parent", 0777, 0, 0,
       unsafe + parent_ + " is writable by others (mode 0777)"},
      {"group-writable parent", 0775, 0, 0,
       unsafe + parent_ + " is writable by its group (mode 0775)"},
      {"parent of another user", 0755, kOther, 0, unsafe + parent_ + " is owned by uid 65534"},
      {"state directory of another user", 0755, 0, kOther,
       unsafe + "owned by uid 65534, not by uid 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(parent_.c_str(), c.parentMode), 0);
    ASSERT_EQ(chown(parent_.c_str(), c.parentOwner, 0), 0);
    ASSERT_EQ(chown(state_.dir.c_str(), c.stateOwner, 0), 0);
    EXPECT_EQ(lockError(), c.expected);
  }
}

TEST_F(StateDirPathTest, ALinkOnThePathIsFollowedOnlyWhenRootOrTheUserMadeIt) {
  const StatePaths linked{paths_.dir + "/link/ward", files_};
  ASSERT_EQ(symlink("parent", (paths_.dir + "/link").c_str()), 0);
  auto lock = DbLock::take(linked, LockKind::Shared, true);
  ASSERT_TRUE(lock) << lock.error().message;
  EXPECT_TRUE(fs::exists(state_.lock()));
  lock = DbLock::take(state_, LockKind::Shared, true);  // releases the first

  ASSERT_EQ(lchown((paths_.dir + "/link").c_str(), kOther, 0), 0);
  lock = DbLock::take(linked, LockKind::Shared, true);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message, "unsafe state directory " + linked.dir + ": " + paths_.dir +
                                      "/link is a symbolic link owned by uid 65534");
}

// Someone who renames the state directory away and puts their own in its
// place while a command runs is not followed: the files are opened through
// the directory reached by the checks.
TEST_F(StateDirPathTest, ADirectorySwappedAfterTheChecksIsNotFollowed) {
  {
    auto db = larderDBOpen(state_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(ContDBAddEntry(*db, dbEntry{1000, 50, -1, -1, 7}));
    ASSERT_TRUE(ContDBCommit(*db));
  }
  auto lock = DbLock::take(state_, LockKind::Exclusive, true);
  ASSERT_TRUE(lock) << lock.error().message;
  ASSERT_EQ(rename(state_.dir.c_str(), (parent_ + "/moved").c_str()), 0);
  fs::create_directories(state_.dir);
  auto db = larderDBOpenForReading(state_);
  ASSERT_TRUE(db) << db.error().message;
  auto entries = allEntries(*db);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].Id, 1000u);
  EXPECT_TRUE(fs::is_empty(state_.dir));
}

TEST_F(StateDirPathTest, DatabaseAndLockFilesOfAnotherUserAreRefused) {
  for (const std::string& file : {state_.lock(), state_.db()}) {
    SCOPED_TRACE(file);
    fs::remove_all(state_.dir);
    fs::create_directories(state_.dir);
    chmod(state_.dir.c_str(), 0700);
    writeFile(file, "");
    ASSERT_EQ(chown(file.c_str(), kOther, 0), 0);
    auto lock = DbLock::take(state_, LockKind::Shared, true);
    auto db = lock ? larderDBOpen(state_) : std::unexpected(lock.error());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "open " + file + ": owned by uid 65534, not by uid 0");
  }
}

}  // namespace
