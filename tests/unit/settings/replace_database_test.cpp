// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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
    auto db = larderDBOpen(paths_);
    ASSERT_TRUE(db);
    for (const dbEntry& entry : entries) {
      ASSERT_TRUE(ContDBAddEntry(*db, entry));
    }
  }
  std::vector<dbEntry> list() {
    auto entries = storedEntries(paths_);
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? *entries : std::vector<dbEntry>{};
  }
};

// The index records of values stored back to back from `base`, time fields zeroed.
std::string indexOf(uint32_t base, const std::vector<std::pair<uint32_t, std::string>>& values) {
  std::string index;
  for (const auto& [id, value] : values) {
    larder::appendRecord(index, 0, base, static_cast<uint32_t>(value.size()), 0, KeyToBinary(id));
    base += static_cast<uint32_t>(value.size());
  }
  return index;
}

std::string withoutTimes(std::string index, size_t records) {
  for (size_t i = 0, at = 0; i < records; ++i) {
    index.replace(at + 10, 4, std::string(4, '\0'));
    at += 16 + static_cast<uint8_t>(index[at + 15]);
  }
  return index;
}

TEST_F(ReplaceDatabaseTest, NewValuesThatDoNotFitBeforeThemStayAppended) {
  store({{0, 100, 1, 1, 16}});
  const std::string oldData = readFile(paths_.db());
  const std::vector<dbEntry> entries{{7, -1, 5, -1, 9}, {3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}};
  ASSERT_TRUE(replaceDatabase(paths_, entries));

  EXPECT_EQ(list(), (std::vector<dbEntry>{{3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}}));
  // Values appended in file order of their first entry, the later entry winning.
  const std::string seven = ValToBinary(dbEntry{7, 70, 70, 70, 70});
  const std::string three = ValToBinary(dbEntry{3, 0, 0, 0, 0});
  EXPECT_EQ(readFile(paths_.db()), oldData + seven + three);
  EXPECT_EQ(withoutTimes(readFile(paths_.index()), 2),
            indexOf(static_cast<uint32_t>(oldData.size()), {{7, seven}, {3, three}}));
  EXPECT_FALSE(fs::exists(paths_.index() + ".tmp"));
}

// The data file does not grow with every replacement: values that fit in the
// dead bytes before them end up at its start, and it is cut after them.
TEST_F(ReplaceDatabaseTest, NewValuesThatFitMoveToTheStartOfTheDataFile) {
  store({{0, 100, 1, 1, 16}, {5, 1, 1, 1, 1}, {7, 2, 2, 2, 2}});
  const std::vector<dbEntry> entries{{7, -1, 5, -1, 9}, {3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(replaceDatabase(paths_, entries));
    EXPECT_EQ(list(), (std::vector<dbEntry>{{3, 0, 0, 0, 0}, {7, 70, 70, 70, 70}}));
    const std::string seven = ValToBinary(dbEntry{7, 70, 70, 70, 70});
    const std::string three = ValToBinary(dbEntry{3, 0, 0, 0, 0});
    EXPECT_EQ(readFile(paths_.db()), seven + three) << round;
    EXPECT_EQ(withoutTimes(readFile(paths_.index()), 2), indexOf(0, {{7, seven}, {3, three}}));
  }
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
  auto db = larderDBOpen(paths_);
  ASSERT_TRUE(db);
  auto replaced = replaceDatabase(paths_, std::vector<dbEntry>{{1, 1, 1, 1, 1}});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "larder: " + paths_.db() + " is open");
}

std::vector<dbEntry> manyEntries(size_t count, int64_t cpu);

// A replace that fails for want of room (here: the file size limit) keeps the
// old entries, gives the data file back its old length, so that the disk is
// no fuller than before, and leaves no temporary file.
TEST_F(ReplaceDatabaseTest, AFailedReplaceLeavesNothingBehind) {
  store({{0, 100, 1, 1, 16}, {5, 1, 2, 3, 4}});
  const std::string data = readFile(paths_.db());
  const std::string index = readFile(paths_.index());
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limited);
    auto replaced = replaceDatabase(paths_, manyEntries(1000, 7));
    _exit(!replaced && replaced.error().message == "write " + paths_.db() + ": file too large"
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(paths_.db()), data);
  EXPECT_EQ(readFile(paths_.index()), index);
  EXPECT_FALSE(fs::exists(paths_.index() + ".tmp"));

  // A planted temporary index is removed, never written through.
  writeFile(paths_.dir + "/elsewhere", "precious");
  fs::create_symlink(paths_.dir + "/elsewhere", paths_.index() + ".tmp");
  ASSERT_TRUE(replaceDatabase(paths_, manyEntries(3, 7)));
  EXPECT_EQ(list(), manyEntries(3, 7));
  EXPECT_EQ(readFile(paths_.dir + "/elsewhere"), "precious");
  EXPECT_FALSE(fs::exists(paths_.index() + ".tmp"));
}

std::vector<dbEntry> manyEntries(size_t count, int64_t cpu) {
  std::vector<dbEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    entries.push_back({static_cast<uint32_t>(i * 3), cpu, -1, static_cast<int64_t>(i), 16});
  }
  return entries;
}

}  // namespace
