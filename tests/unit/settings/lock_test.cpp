// SPDX-License-Identifier: MIT
#include "settings/lock.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "settings_test_util.h"

namespace {

class LockTest : public StateDirTest {};

// flock locks belong to an open file, so two takes in one process conflict
// exactly as two processes would.
TEST_F(LockTest, NowaitFailsOnlyOnAConflictingLock) {
  const struct {
    LockKind held, wanted;
    bool conflict;
  } cases[] = {{LockKind::Shared, LockKind::Shared, false},
               {LockKind::Shared, LockKind::Exclusive, true},
               {LockKind::Exclusive, LockKind::Shared, true},
               {LockKind::Exclusive, LockKind::Exclusive, true}};
  for (const auto& c : cases) {
    auto held = DbLock::take(paths_, c.held, true);
    ASSERT_TRUE(held) << held.error().message;
    auto wanted = DbLock::take(paths_, c.wanted, true);
    EXPECT_EQ(!wanted, c.conflict);
    if (!wanted) {
      EXPECT_EQ(wanted.error().message, "database already locked. Error");
    }
  }
  // Every lock above was released by its guard.
  EXPECT_TRUE(DbLock::take(paths_, LockKind::Exclusive, true));
}

TEST_F(LockTest, TheLockFileIsCreatedOwnerOnlyAndAMissingDirectoryIsAnOpenError) {
  ASSERT_TRUE(DbLock::take(paths_, LockKind::Shared, true));
  struct stat st {};
  ASSERT_EQ(stat(paths_.lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  const StatePaths missing{paths_.dir + "/missing", files_};
  auto lock = DbLock::take(missing, LockKind::Shared, false);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message,
            "open " + missing.dir + "/limits.lock: no such file or directory");
}

// Whether the kernel lists a take blocked on the lock of path within a few
// seconds: /proc/locks shows each waiter under the lock it waits for, as
// "-> FLOCK  ADVISORY  READ <pid> <major>:<minor>:<inode> 0 EOF".
bool waiterBlockedOn(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return false;
  }
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

// The waiter is seen blocked on the lock file while the lock is held, and
// gets its lock once the holder lets go: a take that never waits, or one
// that gives up at once, fails here.
TEST_F(LockTest, WithoutNowaitATakeWaitsForTheRelease) {
  auto held = DbLock::take(paths_, LockKind::Exclusive, false);
  ASSERT_TRUE(held);
  std::atomic<bool> got = false;
  std::thread waiter([&] {
    larder::FileSystem own;  // the waiter's run is not the holder's
    got = DbLock::take(StatePaths{paths_.dir, own}, LockKind::Shared, false).has_value();
  });
  const bool blocked = waiterBlockedOn(paths_.lock());
  const bool gotWhileHeld = got;
  { DbLock gone = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(blocked) << "the take was never seen waiting for the lock";
  EXPECT_FALSE(gotWhileHeld);
  EXPECT_TRUE(got);
}

}  // namespace

namespace {

// Files in the state directory are written as root: a directory that someone
// else may change is refused with its reason, and so is a lock file that is
// not one (a FIFO would hang the tool, a link would create a file elsewhere).
TEST_F(LockTest, UnsafeStateDirectoriesAndPlantedLockFilesAreRefused) {
  for (const auto& [mode, reason] : {std::pair{0777, "writable by others (mode 0777)"},
                                     {0770, "writable by its group (mode 0770)"}}) {
    ASSERT_EQ(chmod(paths_.dir.c_str(), static_cast<mode_t>(mode)), 0);
    auto lock = DbLock::take(paths_, LockKind::Shared, true);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message, "unsafe state directory " + paths_.dir + ": " + reason);
  }
  ASSERT_EQ(chmod(paths_.dir.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(paths_.dir.c_str(), 1, 1), 0);
    auto lock = DbLock::take(paths_, LockKind::Shared, true);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message,
              "unsafe state directory " + paths_.dir + ": owned by uid 1, not by uid 0");
    ASSERT_EQ(chown(paths_.dir.c_str(), 0, 0), 0);
  }

  ASSERT_EQ(mkfifo(paths_.lock().c_str(), 0600), 0);
  auto fifo = DbLock::take(paths_, LockKind::Exclusive, false);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "open " + paths_.lock() + ": not a regular file");
  std::filesystem::remove(paths_.lock());
  std::filesystem::create_symlink(paths_.dir + "/elsewhere", paths_.lock());
  auto link = DbLock::take(paths_, LockKind::Exclusive, false);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "open " + paths_.lock() + ": is a symbolic link");
  EXPECT_FALSE(std::filesystem::exists(paths_.dir + "/elsewhere"));
}

}  // namespace
