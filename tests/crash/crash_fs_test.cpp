// SPDX-License-Identifier: MIT
// The power-loss model itself: what it keeps of unsynced writes and of
// directory changes, and that the recorder sees the engine's file changes.
#include "crash_fs.h"
#include "test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

namespace {

using crashfs::DirFiles;
using crashfs::Event;
using testfiles::FileOp;

// A file's bytes as runs of equal bytes: "100a 412b 512a".
std::string runs(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t j = bytes.find_first_not_of(bytes[i], i);
    const size_t n = (j == std::string::npos ? bytes.size() : j) - i;
    out += (out.empty() ? "" : " ") + std::to_string(n) + bytes[i];
    i += n;
  }
  return out;
}

// The distinct contents of file `name` ("<none>" where it does not exist) in
// the states visited after `from` to `to` events.
std::set<std::string> contents(const DirFiles& durable, const std::vector<Event>& events,
                               size_t from, size_t to, const std::string& name) {
  std::set<std::string> seen;
  auto built = crashfs::crashStates(durable, events, [&](const crashfs::CrashState& state) {
    if (state.afterEvents >= from && state.afterEvents <= to) {
      seen.insert(state.files.contains(name) ? runs(state.files.at(name)) : "<none>");
    }
  });
  EXPECT_TRUE(built) << built.error().message;
  return seen;
}

using Set = std::set<std::string>;

TEST(CrashModel, UnsyncedWritesAreLostReorderedOrTornAtWholeSectors) {
  const DirFiles durable{{"f", std::string(1024, 'a')}};
  const std::vector<Event> events{{FileOp::Write, "f", "", 100, std::string(1000, 'b')},
                                  {FileOp::Write, "f", "", 0, "c"},
                                  {FileOp::Sync, "f", "", 0, ""}};
  EXPECT_EQ(contents(durable, events, 0, 0, "f"), Set{"1024a"});
  EXPECT_EQ(contents(durable, events, 0, 2, "f"),
            (Set{"1024a",           // neither write landed
                 "1c 99a 1000b",    // both
                 "1c 1023a",        // the second without the first
                 "100a 1000b",      // the first without the second
                 "100a 412b 512a",  // the first torn at byte 512
                 "100a 924b"}));    // the first torn at byte 1024
  EXPECT_EQ(contents(durable, events, 3, 3, "f"), Set{"1c 99a 1000b"});
}

TEST(CrashModel, DirectoryChangesLandInOrderAndOnlyAfterItsSync) {
  // The usual replace: a new file written and synced, renamed over the old.
  const std::vector<Event> events{{FileOp::Create, "idx.tmp", "", 0, ""},
                                  {FileOp::Write, "idx.tmp", "", 0, "nn"},
                                  {FileOp::Sync, "idx.tmp", "", 0, ""},
                                  {FileOp::Rename, "idx.tmp", "idx", 0, ""},
                                  {FileOp::SyncDir, "", "", 0, ""}};
  const DirFiles durable{{"idx", "oo"}};
  EXPECT_EQ(contents(durable, events, 0, 1, "idx.tmp"), (Set{"<none>", ""}));
  EXPECT_EQ(contents(durable, events, 0, 4, "idx"), (Set{"2o", "2n"}));
  EXPECT_EQ(contents(durable, events, 5, 5, "idx"), Set{"2n"});
  EXPECT_EQ(contents(durable, events, 5, 5, "idx.tmp"), Set{"<none>"});
  auto landed = crashfs::replay(durable, events);
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, (DirFiles{{"idx", "nn"}}));
  // A change to a file the recording never saw made cannot be placed.
  const std::vector<Event> stray{{FileOp::Write, "other", "", 0, "x"}};
  auto unknown = crashfs::replay(durable, stray);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "event 1 (write other at 0, 1 bytes): other is not a file the recording knows");
}

TEST(CrashModel, RecorderSeesTheEngineChangesInItsDirectoryOnly) {
  const testfiles::TempDir tmp("crash-fs");
  ASSERT_FALSE(tmp.path().empty());
  const std::string dir = tmp.path();
  std::filesystem::create_directory(dir + "/sub");
  std::vector<std::string> seen;
  {
    const crashfs::Recorder recorder(dir);
    auto file = larder::File::open(recorder, dir + "/t", O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAt("abc", 0));
    ASSERT_TRUE(file->truncate(2));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
    auto elsewhere = larder::File::open(recorder, dir + "/sub/x", O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(elsewhere->writeAt("x", 0));
    ASSERT_TRUE(larder::renameFile(recorder, dir + "/t", dir + "/u"));
    ASSERT_TRUE(larder::syncDir(recorder, dir));
    ASSERT_TRUE(larder::removeFile(recorder, dir + "/u"));
    for (const Event& event : recorder.events()) {
      seen.push_back(crashfs::describe(event));
    }
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"create t", "write t at 0, 3 bytes", "truncate t to 2 bytes",
                                      "sync t", "rename t to u", "sync directory", "remove u"}));
}

}  // namespace
