// SPDX-License-Identifier: MIT
#include "settings/settings_db.h"
#include "stored_entries.h"

#include <sys/stat.h>

#include <filesystem>

#include "larder/db.h"
#include "settings/record_codec.h"
#include "settings_test_util.h"

namespace {

namespace fs = std::filesystem;

class SettingsDbTest : public StateDirTest {
 protected:
  SettingsDb open() {
    auto db = larderDBOpen(paths_);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }
  void add(SettingsDb& db, const dbEntry& entry) {
    auto added = ContDBAddEntry(db, entry);
    ASSERT_TRUE(added) << added.error().message;
  }
  std::vector<dbEntry> list() {
    auto entries = storedEntries(paths_);
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? *entries : std::vector<dbEntry>{};
  }
};

TEST_F(SettingsDbTest, AFreshDatabaseStoresTheBuiltInDefaultOnFirstRead) {
  {
    SettingsDb db = open();
    auto defaults = ContDBGetDefault(db);
    ASSERT_TRUE(defaults) << defaults.error().message;
    EXPECT_EQ(*defaults, (dbEntry{0, 100, 2147483648, 2147483648, 16}));
  }
  struct stat st {};
  for (const std::string& file : {paths_.db(), paths_.index()}) {
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(readFile(paths_.db()), ValToBinary(kBuiltinDefault));
  EXPECT_EQ(fs::file_size(paths_.index()), 20u);
  EXPECT_EQ(list(), std::vector<dbEntry>{kBuiltinDefault});
}

TEST_F(SettingsDbTest, TheDefaultFillsOnlyItsUnsetFields) {
  SettingsDb db = open();
  add(db, {0, -1, 0, -1, 0});
  auto defaults = ContDBGetDefault(db);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (dbEntry{0, 100, 0, 2147483648, 0}));
  auto stored = ContDBGetOrEmpty(db, 0);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (dbEntry{0, -1, 0, -1, 0}));
}

TEST_F(SettingsDbTest, EntriesAreStoredUnderTheirIdAndListedInIdOrder) {
  {
    SettingsDb db = open();
    add(db, {65536, 1, 2, 3, 4});
    add(db, {256, -1, -1, -1, 50});
    add(db, {255, 0, 0, 0, 0});
    add(db, {256, 7, -1, -1, 50});  // replaces
    auto none = ContDBGetOrEmpty(db, 1000);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, unsetEntry());
    auto some = ContDBGetOrEmpty(db, 256);
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, (dbEntry{256, 7, -1, -1, 50}));
    auto all = allEntries(db);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
  }
  EXPECT_EQ(list(),
            (std::vector<dbEntry>{{255, 0, 0, 0, 0}, {256, 7, -1, -1, 50}, {65536, 1, 2, 3, 4}}));
}

TEST_F(SettingsDbTest, AnEmptyDatabaseListsAsAnEmptyList) {
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::exists(paths_.db()));
  EXPECT_EQ(fs::file_size(paths_.db()), 0u);
}

TEST_F(SettingsDbTest, ADeletedEntryIsGoneForTheNextReaderAndASecondDeleteFindsNoKey) {
  {
    SettingsDb db = open();
    add(db, {5, 1, 1, 1, 1});
    add(db, {6, 2, 2, 2, 2});
  }
  {
    SettingsDb db = open();
    ASSERT_TRUE(ContDBDelEntry(db, 5));
    ASSERT_TRUE(ContDBCommit(db));
  }
  EXPECT_EQ(list(), (std::vector<dbEntry>{{6, 2, 2, 2, 2}}));
  SettingsDb db = open();
  auto missing = ContDBDelEntry(db, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Error: key not found");
}

// The values are read in file order, but the error is the one a walk in key
// order meets first. Here the value of key 9 lies first in the file and is
// damaged, and the value of key 5 runs past the end of the data file.
TEST_F(SettingsDbTest, IterationFailsWithTheFirstBadValueInKeyOrder) {
  {
    SettingsDb db = open();
    add(db, {9, 1, 1, 1, 1});
    add(db, {5, 1, 1, 1, 1});
  }
  std::string data = readFile(paths_.db());
  data[0] = '\0';
  data.pop_back();
  writeFile(paths_.db(), data);
  auto entries = storedEntries(paths_);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message,
            "damaged database " + paths_.db() + ": value of container 5: EOF");
}

// An index record that points a key at another container's value.
TEST_F(SettingsDbTest, AValueOfAnotherContainerIsDamageForLookupsAndWalks) {
  {
    auto engine = larder::Db::Open(files_, paths_.db());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->Set(KeyToBinary(1000), ValToBinary({1002, 1, 1, 1, 1})));
    ASSERT_TRUE((*engine)->Set(KeyToBinary(1002), ValToBinary({1002, 1, 1, 1, 1})));
    ASSERT_TRUE((*engine)->Close());
  }
  const std::string damage =
      "damaged database " + paths_.db() + ": value of container 1000 holds container 1002";
  SettingsDb db = open();
  auto one = ContDBGetOrEmpty(db, 1000);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, damage);
  auto all = allEntries(db);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, damage);
  EXPECT_TRUE(ContDBGetOrEmpty(db, 1002));
}

TEST_F(SettingsDbTest, CloseIsIdempotentAndTheGuardCloses) {
  {
    SettingsDb db = open();
    add(db, {1, 1, 1, 1, 1});
    ContDbClose(db);
    ContDbClose(db);
    EXPECT_EQ(db.engine(), nullptr);
    auto after = ContDBAddEntry(db, {2, 2, 2, 2, 2});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "settings database is not open");
  }
  {
    SettingsDb db = open();
    add(db, {2, 2, 2, 2, 2});
  }
  // Closed by the guard: a new open reads the files afresh.
  writeFile(paths_.index(), "");
  EXPECT_TRUE(list().empty());
}

}  // namespace
