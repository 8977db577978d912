// SPDX-License-Identifier: MIT
#include "larder/db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "larder/format.h"
#include "larder/index_record.h"
#include "larder/replace.h"
#include "test_files.h"
#include "watched_files.h"

namespace larder {
namespace {

namespace fs = std::filesystem;

using testfiles::readFile;
using testfiles::writeFile;

std::string be32(uint32_t id) {
  return {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
          static_cast<char>(id)};
}

struct Rec {
  uint8_t op;
  uint32_t position;
  uint32_t length;
  std::string key;
};

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    path_ = dir_ + "/limits.db";
    started_ = static_cast<uint32_t>(std::time(nullptr));
  }
  void TearDown() override {
    // A test that failed half-way may have left its Db open.
    if (auto db = Db::Open(files_, path_); db) {
      (void)(*db)->Close();
    }
  }

  std::shared_ptr<Db> open(const std::string& path) {
    auto db = Db::Open(files_, path);
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
  }
  std::shared_ptr<Db> open() { return open(path_); }
  void close(const std::shared_ptr<Db>& db) {
    auto closed = db->Close();
    ASSERT_TRUE(closed) << closed.error().message;
  }
  void sync(Db& db) {
    auto synced = db.sync();
    ASSERT_TRUE(synced) << synced.error().message;
  }
  void set(Db& db, std::string_view key, std::string_view value) {
    auto done = db.Set(key, value);
    ASSERT_TRUE(done) << done.error().message;
  }
  std::string get(Db& db, std::string_view key) {
    auto value = db.Get(key);
    return value ? *value : "!" + value.error().message;
  }
  // Every value in key order, "!" and the message where it cannot be read.
  static std::vector<std::string> allValues(Db& db) {
    std::vector<std::string> values;
    auto read = db.forEach([&](std::string_view, Result<std::string_view> value) {
      values.push_back(value ? std::string(*value) : "!" + value.error().message);
      return true;
    });
    EXPECT_TRUE(read);
    return values;
  }
  // Every key in key order, as forEach visits them.
  std::vector<std::string> allKeys(Db& db) {
    std::vector<std::string> keys;
    auto read = db.forEach([&](std::string_view key, Result<std::string_view>) {
      keys.emplace_back(key);
      return true;
    });
    EXPECT_TRUE(read);
    return keys;
  }

  // The index file must hold exactly these records; each time field must lie
  // between the start of the test and now, and is then left out of the comparison.
  void expectIndex(const std::vector<Rec>& records) {
    std::string actual = readFile(path_ + ".idx");
    std::string expected;
    const auto stop = static_cast<uint32_t>(std::time(nullptr));
    size_t at = 0;
    for (const Rec& r : records) {
      appendRecord(expected, r.op, r.position, r.length, 0, r.key);
      ASSERT_GE(actual.size(), expected.size());
      uint32_t time = 0;
      for (int i = 0; i < 4; ++i) {
        time = (time << 8) | static_cast<uint8_t>(actual[at + 10 + static_cast<size_t>(i)]);
        actual[at + 10 + static_cast<size_t>(i)] = '\0';
      }
      EXPECT_GE(time, started_);
      EXPECT_LE(time, stop);
      at = expected.size();
    }
    EXPECT_EQ(actual, expected);
  }

  testfiles::TempDir tmp_{"larder-test"};
  FileSystem files_;  // the databases a test opens, as a run's
  std::string dir_;
  std::string path_;
  uint32_t started_ = 0;
};

TEST_F(DbTest, OpenCreatesBothFilesEmptyAndMissingParents) {
  const std::string nested = dir_ + "/a/b/limits.db";
  OpenConfig config{0600, 0700, 0, 1};
  auto db = Db::Open(files_, nested, &config);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(allKeys(**db).empty());
  struct stat st {};
  for (const std::string& file : {nested, nested + ".idx"}) {
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  ASSERT_EQ(stat((dir_ + "/a").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~mask);
  close(*db);
}

// The exact bytes of both files through new keys, a shorter and a longer
// value, a delete and a set after the delete: nothing is ever written over
// live bytes. Values are appended at once, their records only by Sync, after
// the values are on disk.
TEST_F(DbTest, WritesTheExactFileLayouts) {
  auto db = open();
  const std::string a = be32(1000);
  const std::string b = be32(7);
  set(*db, a, "AAAA");
  set(*db, b, "BBBBBB");
  EXPECT_EQ(readFile(path_), "AAAABBBBBB");
  expectIndex({});  // not yet durable: no record may point at the values
  sync(*db);
  expectIndex({{0, 0, 4, a}, {0, 4, 6, b}});

  set(*db, a, "xyz");  // shorter: appended all the same
  set(*db, b, "longer value");
  sync(*db);
  EXPECT_EQ(readFile(path_), "AAAABBBBBBxyzlonger value");
  expectIndex({{0, 0, 4, a}, {0, 4, 6, b}, {0, 10, 3, a}, {0, 13, 12, b}});

  ASSERT_TRUE(db->Delete(a));  // delete record appended; data untouched
  set(*db, a, "again");
  close(db);  // Close makes the changes durable too
  EXPECT_EQ(readFile(path_), "AAAABBBBBBxyzlonger valueagain");
  expectIndex({{0, 0, 4, a}, {0, 4, 6, b}, {0, 10, 3, a}, {0, 13, 12, b}, {1, 0, 0, a},
               {0, 25, 5, a}});

  db = open();  // the last set record of a key is its live one
  EXPECT_EQ(allKeys(*db), (std::vector<std::string>{b, a}));
  EXPECT_EQ(get(*db, a), "again");
  EXPECT_EQ(get(*db, b), "longer value");
  close(db);
}

TEST_F(DbTest, MissingKeysAreReportedAndNothingIsWritten) {
  auto db = open();
  set(*db, "k", "v");
  const std::string before = readFile(path_ + ".idx");
  auto deleted = db->Delete("other");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "Error: key not found");
  EXPECT_EQ(deleted.error().code, ErrorCode::KeyNotFound);
  EXPECT_EQ(get(*db, "other"), "!Error: key not found");
  EXPECT_EQ(readFile(path_ + ".idx"), before);
  close(db);
}

TEST_F(DbTest, RecordsWithAnUnknownOperationAreSkipped) {
  std::string index;
  appendRecord(index, kOpSet, 0, 2, 0, "a");
  appendRecord(index, 7, 0, 1, 0, "b");  // unknown: skipped, but still occupies its bytes
  appendRecord(index, kOpSet, 2, 3, 0, "c");
  writeFile(path_ + ".idx", index);
  writeFile(path_, "AACCC");
  auto db = open();
  EXPECT_EQ(allKeys(*db), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(get(*db, "c"), "CCC");
  set(*db, "c", "ddd");  // a new record after the skipped one
  close(db);
  std::string after = readFile(path_ + ".idx");
  ASSERT_EQ(after.size(), index.size() + 17);
  after.replace(index.size() + 10, 4, std::string(4, '\0'));  // its time
  appendRecord(index, kOpSet, 5, 3, 0, "c");
  EXPECT_EQ(after, index);
  EXPECT_EQ(readFile(path_), "AACCCddd");
  db = open();
  EXPECT_EQ(get(*db, "c"), "ddd");
  close(db);
}

TEST_F(DbTest, KeysComeInUnsignedByteOrder) {
  auto db = open();
  for (std::string key : {be32(65536), be32(255), be32(256), be32(0xFFFFFFFF), be32(0),
                          std::string("\x80"), std::string("")}) {
    set(*db, key, "v");
  }
  EXPECT_EQ(allKeys(*db), (std::vector<std::string>{"", be32(0), be32(255), be32(256),
                                                    be32(65536), "\x80", be32(0xFFFFFFFF)}));
  close(db);
}

TEST_F(DbTest, OpenGivesTheSameDbUntilClosed) {
  auto first = open();
  auto second = open();
  EXPECT_EQ(first.get(), second.get());
  set(*first, "k", "v");
  close(first);
  EXPECT_FALSE(first->Set("k", "w"));  // no use after Close
  auto third = open();
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(get(*third, "k"), "v");
  close(third);
}

// A writer that died inside its last index record leaves a torn tail: open
// keeps the whole records, cuts the tail off, and the next record starts on
// the boundary.
TEST_F(DbTest, ATornIndexTailIsCutOffAtEveryLength) {
  std::string whole;
  appendRecord(whole, kOpSet, 0, 1, 0, be32(1));
  appendRecord(whole, kOpSet, 1, 1, 0, be32(2));
  std::string last;
  appendRecord(last, kOpSet, 2, 1, 0, be32(3));
  for (size_t cut = 1; cut < last.size(); ++cut) {
    writeFile(path_, "abc");
    writeFile(path_ + ".idx", whole + last.substr(0, cut));
    auto db = open();
    EXPECT_EQ(allKeys(*db), (std::vector<std::string>{be32(1), be32(2)})) << cut;
    EXPECT_EQ(fs::file_size(path_ + ".idx"), whole.size()) << cut;
    set(*db, be32(4), "d");
    close(db);
    db = open();
    EXPECT_EQ(allKeys(*db), (std::vector<std::string>{be32(1), be32(2), be32(4)})) << cut;
    EXPECT_EQ(get(*db, be32(4)), "d");
    close(db);
  }
}

TEST_F(DbTest, AValuePastTheEndOfTheDataFileIsEof) {
  auto db = open();
  set(*db, "a", "12345");
  set(*db, "b", "67890");
  close(db);
  fs::resize_file(path_, 7);
  db = open();
  EXPECT_EQ(get(*db, "a"), "12345");
  EXPECT_EQ(get(*db, "b"), "!EOF");
  EXPECT_EQ(allValues(*db), (std::vector<std::string>{"12345", "!EOF"}));
  close(db);
}

// A damaged index record may claim a length of nearly 4 GiB: it reads as
// "EOF", without allocating what it claims (the test runs under a 512 MiB
// address-space limit in a child process).
TEST_F(DbTest, AClaimedLengthBeyondTheDataFileIsEofWithoutAllocatingIt) {
  auto db = open();
  set(*db, "a", "12345");
  set(*db, "b", "67890");
  close(db);
  std::string index = readFile(path_ + ".idx");
  const size_t secondRecord = 16 + 1;
  index.replace(secondRecord + 6, 4, "\xff\xff\xff\xf0");  // the length field
  writeFile(path_ + ".idx", index);
  const pid_t child = fork();
  if (child == 0) {
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer reserves far more
    const rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    auto reopened = Db::Open(files_, path_);
    if (!reopened) _exit(10);
    auto one = (*reopened)->Get("b");
    if (one || one.error().message != "EOF") _exit(11);
    if (allValues(**reopened) != std::vector<std::string>{"12345", "!EOF"}) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Keys come in key order whatever order their records and values were
// written in, each with its latest value.
TEST_F(DbTest, ForEachVisitsKeysInKeyOrderWithTheirLatestValues) {
  auto db = open();
  const size_t count = 3000;
  for (size_t i = count; i-- > 0;) {  // file order is the reverse of key order
    set(*db, be32(static_cast<uint32_t>(i)),
        std::string(700 + i % 13, static_cast<char>('a' + i % 26)));
  }
  set(*db, be32(5), std::string(5000, 'Z'));  // moved to the end of the file
  size_t i = 0;
  auto read = db->forEach([&](std::string_view key, Result<std::string_view> value) {
    EXPECT_EQ(key, be32(static_cast<uint32_t>(i)));
    if (!value) {
      ADD_FAILURE() << value.error().message;
      return false;
    }
    const std::string want = i == 5 ? std::string(5000, 'Z')
                                    : std::string(700 + i % 13, static_cast<char>('a' + i % 26));
    EXPECT_EQ(*value, want) << i;
    ++i;
    return true;
  });
  ASSERT_TRUE(read);
  EXPECT_EQ(i, count);
  close(db);
}

// A run of lookups in a database written in one go searches its sorted run by
// halves and a table of the changes after it; sets, re-sets and deletes made
// before and after the search begins must all be seen, and survive a reopen.
TEST_F(DbTest, ManyLookupsSeeEveryChangeAfterTheSortedRun) {
  std::map<std::string, std::string> want;
  {
    auto db = open();
    for (uint32_t id = 0; id < 500; id += 2) {  // one sorted run of 20-byte records
      set(*db, be32(id), "v" + std::to_string(id));
      want[be32(id)] = "v" + std::to_string(id);
    }
    close(db);
  }
  auto db = open();
  // Changes before the search begins: records after the run.
  set(*db, be32(10), "changed");
  want[be32(10)] = "changed";
  ASSERT_TRUE(db->Delete(be32(20)));
  want.erase(be32(20));
  set(*db, be32(501), "new");
  want[be32(501)] = "new";
  ASSERT_TRUE(db->Delete(be32(50)));
  want.erase(be32(50));
  // The first lookups search the run by halves and walk the records after it.
  EXPECT_EQ(get(*db, be32(4)), "v4");
  EXPECT_EQ(get(*db, be32(50)), "!" + std::string(kKeyNotFound));
  EXPECT_EQ(get(*db, be32(501)), "new");
  for (int i = 0; i < 20; ++i) {  // enough lookups to stop walking
    EXPECT_EQ(get(*db, be32(10)), "changed");
  }
  // Changes after it.
  set(*db, be32(30), "again");
  want[be32(30)] = "again";
  ASSERT_TRUE(db->Delete(be32(501)));
  want.erase(be32(501));
  ASSERT_TRUE(db->Delete(be32(40)));
  want.erase(be32(40));
  set(*db, be32(20), "back");
  want[be32(20)] = "back";
  set(*db, be32(3), "odd");
  want[be32(3)] = "odd";
  EXPECT_FALSE(db->Delete(be32(41)));  // never stored
  auto check = [&](Db& d) {
    for (uint32_t id = 0; id < 510; ++id) {
      auto it = want.find(be32(id));
      EXPECT_EQ(get(d, be32(id)), it == want.end() ? "!" + std::string(kKeyNotFound) : it->second)
          << id;
    }
    EXPECT_EQ(get(d, "short"), "!" + std::string(kKeyNotFound));
  };
  check(*db);
  close(db);
  db = open();
  check(*db);
  close(db);
}

TEST_F(DbTest, WritesBeyondFourGibibytesFailInsteadOfWrapping) {
  const struct {
    uint64_t pos, size;
    bool ok;
  } cases[] = {{0, kMaxFileSize, true},        {kMaxFileSize - 1, 1, true},
               {kMaxFileSize - 1, 2, false},   {kMaxFileSize, 0, true},
               {kMaxFileSize, 1, false},       {kMaxFileSize + 5, 0, false},
               {UINT64_MAX, UINT64_MAX, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(checkRange("f", c.pos, c.size).has_value(), c.ok) << c.pos << "+" << c.size;
  }

  auto db = open();
  set(*db, "k", "v");
  close(db);
  fs::resize_file(path_, kMaxFileSize - 3);  // sparse
  db = open();
  for (const auto& [key, value] : {std::pair{"new", "four"}, std::pair{"k", "longer"}}) {
    auto stored = db->Set(key, value);
    ASSERT_FALSE(stored) << key;
    EXPECT_EQ(stored.error().message, "write " + path_ + ": file too large");
  }
  EXPECT_EQ(get(*db, "new"), "!" + std::string(kKeyNotFound));
  EXPECT_EQ(get(*db, "k"), "v");
  set(*db, "k", "w");  // one byte more still fits
  EXPECT_EQ(get(*db, "k"), "w");
  close(db);
}

// A write the system refuses (here: the file size limit) is passed up and
// leaves the open database as it was.
TEST_F(DbTest, AFailedWriteLeavesTheDatabaseAsItWas) {
  auto db = open();
  set(*db, "a", "1");
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 1;
  setrlimit(RLIMIT_FSIZE, &limited);
  auto stored = db->Set("b", "2");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "write " + path_ + ": file too large");
  EXPECT_EQ(get(*db, "b"), "!" + std::string(kKeyNotFound));
  EXPECT_EQ(allKeys(*db), std::vector<std::string>{"a"});
  close(db);
}

TEST_F(DbTest, FileErrorsNameTheOperationAndPath) {
  writeFile(dir_ + "/plain", "x");
  auto db = Db::Open(files_, dir_ + "/plain/limits.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "stat " + dir_ + "/plain/limits.db: not a directory");
  fs::create_directory(path_ + ".idx");
  db = Db::Open(files_, path_);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "open " + path_ + ".idx: not a regular file");
  fs::remove(path_ + ".idx");
  db = Db::Open(files_, path_);  // a failed open registered nothing
  ASSERT_TRUE(db);
  close(*db);
}

}  // namespace
}  // namespace larder

namespace larder {
namespace {

// A database of n 4-byte keys whose writers use no longer keys, as the
// settings database opens it.
class DamageTest : public DbTest {
 protected:
  OpenConfig config(bool readOnly) {
    OpenConfig c;
    c.ReadOnly = readOnly;
    c.MaxKeySize = 4;
    return c;
  }
  void store(size_t n) {
    OpenConfig c = config(false);
    auto db = Db::Open(files_, path_, &c);
    ASSERT_TRUE(db);
    for (uint32_t id = 0; id < n; ++id) {
      set(**db, be32(id), "value");
    }
    close(*db);
  }
  std::string openError(bool readOnly) {
    OpenConfig c = config(readOnly);
    auto db = Db::Open(files_, path_, &c);
    if (db) {
      close(*db);
      return "opened";
    }
    return db.error().message;
  }
};

// Damage in the middle of the index, or after its last whole record, fails
// every open with the file and the offset, and changes no byte: a reader or a
// writer that took it for a torn tail would drop every record after it.
TEST_F(DamageTest, DamageIsReportedWithItsOffsetAndNothingIsChanged) {
  const std::string idx = path_ + ".idx";
  const struct {
    const char* name;
    size_t at;
    std::string bytes;  // written over the index at `at`, or appended at its end
    std::string message;
  } cases[] = {
      {"key length of the third record", 54, "\xff\xff",
       "at byte 40: a record claims a key of 65535 bytes"},
      {"key length one too long", 54, std::string("\0\x05", 2),
       "at byte 40: a record claims a key of 5 bytes"},
      {"a whole record of garbage after the last one", 2020, std::string(20, '\xff'),
       "at byte 2020: a record claims a key of 65535 bytes"},
      {"a short tail that is not a version 0 record", 2020, std::string(3, '\xff'),
       "at byte 2020: the bytes after the last whole record are not the start of a record"},
      {"a short tail with an unknown operation", 2020, std::string("\0\x07", 2),
       "at byte 2020: the bytes after the last whole record are not the start of a record"},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    fs::remove(idx);
    store(101);
    std::string damaged = readFile(idx);
    ASSERT_EQ(damaged.size(), 2020u);
    damaged.replace(c.at, std::min(c.bytes.size(), damaged.size() - std::min(c.at, damaged.size())),
                    c.bytes);
    writeFile(idx, damaged);
    const std::string data = readFile(path_);
    for (bool readOnly : {false, true}) {
      EXPECT_EQ(openError(readOnly), "damaged index file " + idx + " " + c.message)
          << c.name << (readOnly ? " (reader)" : " (writer)");
    }
    EXPECT_EQ(readFile(idx), damaged) << c.name;
    EXPECT_EQ(readFile(path_), data) << c.name;
  }
}

// What every lookup walks, the records after the sorted run, stays short: a
// database of records of one size is rewritten into one announced run once
// they pass 256 KiB. Keys of several sizes make no run: no run record then.
TEST_F(DbTest, RecordsAfterTheRunAreFoldedIntoAnAnnouncedRun) {
  auto db = open(path_);
  for (uint32_t id = 0; id < 13200; ++id) {  // 264,000 bytes of records
    set(*db, be32(13200 - id), "v");
  }
  close(db);
  std::string index = readFile(path_ + ".idx");
  ASSERT_EQ(index.size(), 16u + 13200u * 20);
  EXPECT_EQ(index.substr(0, 10), std::string("\x00\x02\x00\x00\x33\x90\x00\x04\x07\x40", 10));
  db = open(path_);
  EXPECT_EQ(get(*db, be32(1)), "v");
  EXPECT_EQ(allKeys(*db).size(), 13200u);
  for (uint32_t id = 0; id < 13200; ++id) {
    set(*db, be32(id) + "x", "w");
  }
  close(db);
  index = readFile(path_ + ".idx");
  EXPECT_EQ(index[1], '\x02') << "the old run record, the changes after it";
  EXPECT_EQ(index.size(), 16u + 13200u * 20 + 13200u * 21);

  // A sorted index without a run record, as an earlier build wrote it, is
  // given one by the first writer.
  std::string unannounced;
  for (uint32_t id = 0; id < 13200; ++id) {
    appendRecord(unannounced, kOpSet, id, 1, 0, be32(id));
  }
  writeFile(path_ + ".idx", unannounced);
  writeFile(path_, std::string(13200, 'u'));
  db = open(path_);
  EXPECT_EQ(get(*db, be32(7)), "u");
  close(db);
  index = readFile(path_ + ".idx");
  EXPECT_EQ(index.size(), 16u + 13200u * 20);
  EXPECT_EQ(index[1], '\x02');
}

// An index written in one go announces its run, and an open checks only what
// follows the run: damage inside it fails what reads the damaged record (a
// search that meets it, every walk of all keys), never what does not, and
// changes no byte.
TEST_F(DamageTest, DamageInsideAnAnnouncedRunFailsWhatReadsIt) {
  OpenConfig c = config(false);
  ASSERT_TRUE(replace(files_, path_, [](const ContentSink& add) -> Result<void> {
    for (uint32_t id = 0; id < 101; ++id) {
      if (auto added = add(be32(id), "value"); !added) {
        return added;
      }
    }
    return {};
  }, c));
  const std::string idx = path_ + ".idx";
  std::string damaged = readFile(idx);
  ASSERT_EQ(damaged.size(), 16u + 2020u);
  ASSERT_EQ(damaged[1], '\x02') << "the run record";
  damaged.replace(16 + 7 * 20 + 14, 2, "\xff\xff");
  writeFile(idx, damaged);
  const std::string message =
      "damaged index file " + idx + " at byte 156: a record claims a key of 65535 bytes";
  for (bool readOnly : {false, true}) {
    OpenConfig opened = config(readOnly);
    auto db = Db::Open(files_, path_, &opened);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(get(**db, be32(50)), "value") << "the search reads the middle record only";
    EXPECT_EQ(get(**db, be32(7)), "!" + message);
    EXPECT_EQ(get(**db, be32(50)), "!" + message) << "once found, damage fails every lookup";
    if (!readOnly) {
      auto deleted = (*db)->Delete(be32(7));
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().message, message);
    }
    close(*db);
    db = Db::Open(files_, path_, &opened);
    ASSERT_TRUE(db);
    auto walked = (*db)->forEach([](std::string_view, Result<std::string_view>) { return true; });
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message, message);
    close(*db);
  }
  EXPECT_EQ(readFile(idx), damaged);
}

// A lost index would read as an empty database; a lost data file as values
// that all fail. Either is damage while the other file holds bytes.
TEST_F(DamageTest, OneFileMissingWhileTheOtherHoldsBytesIsDamage) {
  store(3);
  const std::string idx = path_ + ".idx";
  const std::string index = readFile(idx);
  fs::remove(idx);
  for (bool readOnly : {false, true}) {
    EXPECT_EQ(openError(readOnly), "damaged database " + path_ + ": " + idx + " is missing while " +
                                       path_ + " holds 15 bytes");
  }
  EXPECT_FALSE(fs::exists(idx));
  writeFile(idx, index);
  fs::remove(path_);
  EXPECT_EQ(openError(false), "damaged database " + path_ + ": " + path_ + " is missing while " +
                                  idx + " holds 60 bytes");
  EXPECT_FALSE(fs::exists(path_));
  writeFile(idx, "");  // an empty index alone is a database not yet written
  EXPECT_EQ(openError(false), "opened");
}

// A reader neither creates nor cuts anything, and cannot write.
TEST_F(DamageTest, AReaderNeverWrites) {
  OpenConfig reading = config(true);
  auto db = Db::Open(files_, path_, &reading);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(allKeys(**db).empty());
  auto stored = (*db)->Set(be32(1), "v");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "larder: " + path_ + " is open for reading only");
  close(*db);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(path_ + ".idx"));

  store(2);
  std::string torn = readFile(path_ + ".idx") + std::string("\0\0\0\0\0", 5);
  writeFile(path_ + ".idx", torn);
  db = Db::Open(files_, path_, &reading);
  ASSERT_TRUE(db);
  EXPECT_EQ(allKeys(**db), (std::vector<std::string>{be32(0), be32(1)}));
  EXPECT_EQ(get(**db, be32(1)), "value");
  close(*db);
  EXPECT_EQ(readFile(path_ + ".idx"), torn);  // the next writer cuts it
}

// Whatever someone else put at the place of a file of ours is refused, never
// followed, read, waited on or written through.
TEST_F(DamageTest, PlantedFilesAreRefused) {
  const std::string elsewhere = dir_ + "/elsewhere";
  writeFile(elsewhere, "precious");
  const std::string idx = path_ + ".idx";
  writeFile(path_, "");
  fs::create_symlink(elsewhere, idx);
  EXPECT_EQ(openError(false), "open " + idx + ": is a symbolic link");
  fs::remove(idx);
  fs::create_hard_link(elsewhere, idx);
  EXPECT_EQ(openError(false), "open " + idx + ": has 2 names, expected one");
  fs::remove(idx);
  fs::remove(path_);
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  writeFile(idx, "");
  EXPECT_EQ(openError(false), "open " + path_ + ": not a regular file");
  EXPECT_EQ(openError(true), "open " + path_ + ": not a regular file");
  EXPECT_EQ(readFile(elsewhere), "precious");
  fs::remove(path_);
}

// Updates append, so dead bytes pile up; once they outweigh the live ones the
// closing writer rewrites the database, which keeps every value.
TEST_F(DamageTest, DeadBytesAreGivenBackOnceTheyOutweighTheLiveOnes) {
  OpenConfig c = config(false);
  const std::string value(200, 'x');
  for (int round = 0; round < 30; ++round) {
    auto db = Db::Open(files_, path_, &c);
    ASSERT_TRUE(db);
    for (uint32_t id = 0; id < 100; ++id) {
      set(**db, be32(id), value + std::to_string(round));
    }
    close(*db);
    const uint64_t live = 100 * (value.size() + 2 + 20);
    EXPECT_LE(fs::file_size(path_) + fs::file_size(path_ + ".idx"), 2 * live + (64 << 10))
        << round;
  }
  auto db = Db::Open(files_, path_, &c);
  ASSERT_TRUE(db);
  for (uint32_t id = 0; id < 100; ++id) {
    ASSERT_EQ(get(**db, be32(id)), value + "29") << id;
  }
  close(*db);
  EXPECT_FALSE(fs::exists(path_ + ".idx.tmp"));
}

// A failed sync or write is the caller's error, and no record that points at
// values which may not be on disk stays in the index.
TEST_F(DamageTest, AFailedSyncOrRecordWriteIsReportedAndLeavesNoRecord) {
  const std::string idx = path_ + ".idx";
  const struct {
    testfiles::FileOp op;
    std::string path;
    std::string message;
  } cases[] = {
      {testfiles::FileOp::Sync, path_, "sync " + path_ + ": input/output error"},
      {testfiles::FileOp::Write, idx, "write " + idx + ": input/output error"},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    fs::remove(idx);
    store(1);
    const std::string index = readFile(idx);
    OpenConfig open = config(false);
    testfiles::RefuseFileOp refuse(c.op, c.path);
    {
      auto db = Db::Open(refuse, path_, &open);
      ASSERT_TRUE(db);
      set(**db, be32(1), "new");
      auto synced = (*db)->sync();
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().message, c.message);
      EXPECT_FALSE((*db)->Close());
      EXPECT_FALSE(refuse.isOpen(path_)) << "a failed close still forgets the Db";
    }
    EXPECT_EQ(readFile(idx), index);
  }
}

}  // namespace
}  // namespace larder
