#include "settings/lock.h"

#include <sys/stat.h>

#include <atomic>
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

  const StatePaths missing{paths_.dir + "/missing"};
  auto lock = DbLock::take(missing, LockKind::Shared, false);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message,
            "open " + missing.dir + "/limits.lock: no such file or directory");
}

TEST_F(LockTest, WithoutNowaitATakeWaitsForTheRelease) {
  auto held = DbLock::take(paths_, LockKind::Exclusive, false);
  ASSERT_TRUE(held);
  std::atomic<bool> released = false;
  std::atomic<bool> sawRelease = false;
  std::thread waiter([&] {
    auto lock = DbLock::take(paths_, LockKind::Shared, false);
    sawRelease = lock.has_value() && released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  { DbLock gone = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(sawRelease);
}

}  // namespace
