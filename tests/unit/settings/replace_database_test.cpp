#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "larder/index_log.h"
#include "larder/replace.h"
#include "settings/record_codec.h"
#include "settings/settings_db.h"
#include "settings_test_util.h"

namespace {

namespace fs = std::filesystem;

class ReplaceDatabaseTest : public StateDirTest {
 protected:
  void store(const std::vector<dbEntry>& entries) {
    auto db = larderDBOpen(paths_.db());
    ASSERT_TRUE(db);
    for (const dbEntry& entry : entries) {
      ASSERT_TRUE(ContDBAddEntry(*db, entry));
    }
  }
  std::vector<dbEntry> list() {
    auto entries = DBGetList(paths_);
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? *entries : std::vector<dbEntry>{};
  }
};

TEST_F(ReplaceDatabaseTest, TheNewEntriesReplaceTheOldWithTheBytesAnAddWouldStore) {
  store({{0, 100, 1, 1, 16}, {5, 1, 1, 1, 1}, {7, 2, 2, 2, 2}});
  const std::string oldData = readFile(paths_.db());
  const std::vector<dbEntry> entries{{7, -1, 5, -1, 9}, {3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}};
  ASSERT_TRUE(replaceDatabase(paths_, entries));

  EXPECT_EQ(list(), (std::vector<dbEntry>{{3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}}));
  // Values appended in file order of their first entry, the later entry winning.
  const std::string seven = ValToBinary(dbEntry{7, 70, 70, 70, 70});
  const std::string three = ValToBinary(dbEntry{3, 0, 0, 0, 0});
  EXPECT_EQ(readFile(paths_.db()), oldData + seven + three);
  std::string index = readFile(paths_.index());
  ASSERT_EQ(index.size(), 40u);
  index.replace(10, 4, std::string(4, '\0'));
  index.replace(30, 4, std::string(4, '\0'));
  std::string expected;
  const auto end = static_cast<uint32_t>(oldData.size());
  larder::appendRecord(expected, 0, end, static_cast<uint32_t>(seven.size()), 0, KeyToBinary(7u));
  larder::appendRecord(expected, 0, end + static_cast<uint32_t>(seven.size()),
                       static_cast<uint32_t>(three.size()), 0, KeyToBinary(3u));
  EXPECT_EQ(index, expected);
  EXPECT_FALSE(fs::exists(paths_.index() + ".tmp"));
}

TEST_F(ReplaceDatabaseTest, CreatesMissingFilesAndAcceptsAnEmptyList) {
  ASSERT_TRUE(replaceDatabase(paths_, std::vector<dbEntry>{{1, 1, 1, 1, 1}}));
  struct stat st {};
  for (const std::string& file : {paths_.db(), paths_.index()}) {
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(list(), (std::vector<dbEntry>{{1, 1, 1, 1, 1}}));
  ASSERT_TRUE(replaceDatabase(paths_, {}));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(fs::file_size(paths_.index()), 0u);
}

TEST_F(ReplaceDatabaseTest, RefusesADatabaseOpenInThisProcess) {
  auto db = larderDBOpen(paths_.db());
  ASSERT_TRUE(db);
  auto replaced = replaceDatabase(paths_, std::vector<dbEntry>{{1, 1, 1, 1, 1}});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "larder: " + paths_.db() + " is open");
}

std::vector<dbEntry> manyEntries(size_t count, int64_t cpu) {
  std::vector<dbEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({static_cast<uint32_t>(i * 3), cpu, -1, static_cast<int64_t>(i), 16});
  }
  return entries;
}

int killAtStep = 0;

// A process killed at any moment of a replace leaves exactly the old or
// exactly the new database, first at each step boundary, then at moments
// spread over a whole run.
TEST_F(ReplaceDatabaseTest, AKilledReplaceLeavesTheOldOrTheNewDatabase) {
  const std::vector<dbEntry> old = manyEntries(2000, 1);
  const std::vector<dbEntry> fresh = manyEntries(20000, 2);
  store(old);
  const std::string oldData = readFile(paths_.db());
  const std::string oldIndex = readFile(paths_.index());

  auto runChild = [&](int step, std::chrono::microseconds delay) {
    const pid_t child = fork();
    if (child == 0) {
      killAtStep = step;
      larder::setReplaceStepHookForTesting([](int at) {
        if (at == killAtStep) {
          raise(SIGKILL);
        }
      });
      _exit(replaceDatabase(paths_, fresh) ? 0 : 1);
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  };
  auto outcome = [&]() -> int {
    const std::vector<dbEntry> now = list();
    return now == old ? 0 : now == fresh ? 1 : -1;
  };
  auto restore = [&] {
    writeFile(paths_.db(), oldData);
    writeFile(paths_.index(), oldIndex);
  };

  for (int step = 1; step <= 6; ++step) {
    const int status = runChild(step, std::chrono::microseconds(0));
    ASSERT_TRUE(WIFSIGNALED(status)) << step;
    EXPECT_EQ(outcome(), step <= 4 ? 0 : 1) << "killed after step " << step;
    restore();
  }

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runChild(0, std::chrono::microseconds(0)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(outcome(), 1);
  restore();
  for (int trial = 1; trial <= 40; ++trial) {
    runChild(0, whole * trial / 36);
    EXPECT_NE(outcome(), -1) << "killed after " << (whole * trial / 36).count() << " us";
    restore();
  }
}

}  // namespace
