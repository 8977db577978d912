// SPDX-License-Identifier: MIT
// Whole command lines in-process against what lies in the state directory:
// the files a first run creates, damaged and planted files, held locks, a
// missing directory.
#include <sys/file.h>

#include "run_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kDefaultOnly = kHeader + kDefaultRow;

class RunState : public RunFixture {
 protected:
  std::string index() const { return readFile(stateDir() + "/limits.db.idx"); }
  bool logHas(const std::string& prefix) const {
    for (const std::string& line : log()) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
};

TEST_F(RunState, EmptyStateDirectoryGetsTheBuiltInDefault) {
  const Outcome r = run({"list"});
  EXPECT_EQ(r.out, kDefaultOnly);
  EXPECT_EQ(r.status, 0);
  for (const char* file : {"/limits.db", "/limits.db.idx", "/limits.lock"}) {
    struct stat st {};
    ASSERT_EQ(stat((stateDir() + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// The first set of a container on an empty database stores the built-in
// default entry (87 bytes at 0) and then the container's (86 bytes at 87):
// two 20-byte set records whose time fields are left out of the comparison.
TEST_F(RunState, FirstSetWritesTheDefaultAndTheContainersIndexRecords) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"}).status, 0);
  std::string written = index();
  ASSERT_EQ(written.size(), 40u);
  written.replace(10, 4, 4, '\0');
  written.replace(30, 4, 4, '\0');
  using namespace std::string_literals;
  EXPECT_EQ(written,
            "\x00\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x57" "\x00\x00\x00\x00" "\x00\x04"
            "\x00\x00\x00\x00"
            "\x00\x00" "\x00\x00\x00\x57" "\x00\x00\x00\x56" "\x00\x00\x00\x00" "\x00\x04"
            "\x00\x00\x03\xe8"s);
  EXPECT_EQ(fs::file_size(stateDir() + "/limits.db"), 87u + 86u);
}

// Two bytes over the key length of the third index record used to read as a
// torn tail: list showed two rows and apply-all removed 99 containers. Every
// command that reads that record fails; one that needs other containers only
// does not read it.
TEST_F(RunState, ADamagedOrMissingIndexFailsEveryCommandThatReadsItAndChangesNothing) {
  std::string json = "[{\"Id\":0,\"Cpu\":100,\"Pmem\":1,\"Smem\":1,\"Nproc\":16}";
  for (unsigned id = 1000; id < 1100; ++id) {
    json += ",{\"Id\":" + std::to_string(id) + ",\"Cpu\":50,\"Pmem\":-1,\"Smem\":-1,\"Nproc\":-1}";
  }
  writeFile(root() + "/import.json", json + "]");
  ASSERT_EQ(run({"import-limits", "$T/import.json"}).status, 0);
  clearLog();

  // The run record, then 101 records of 20 bytes; the third is container 1001's.
  std::string damaged = index();
  ASSERT_EQ(damaged.size(), 16u + 2020u);
  damaged.replace(16 + 54, 2, "\xff\xff");
  writeFile(stateDir() + "/limits.db.idx", damaged);
  const std::string message = expand(
      "damaged index file $S/limits.db.idx at byte 56: a record claims a key of 65535 bytes\n");
  const std::vector<Lines> commands = {{"list"},
                                       {"apply-all"},
                                       {"set", "--wardid", "1001", "--cpu", "5"},
                                       {"set", "--wardid", "0", "--cpu", "5"},
                                       {"apply", "--wardid", "1001"},
                                       {"export-limits", "$T/export.json"},
                                       {"delete", "--wardid", "1001"}};
  for (const Lines& args : commands) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, message) << args[0];
  }
  EXPECT_EQ(index(), damaged);
  EXPECT_FALSE(logHas("set ")) << "nothing applied";
  EXPECT_FALSE(logHas("delete ")) << "nothing removed";
  EXPECT_FALSE(fs::exists(root() + "/export.json"));
  EXPECT_EQ(run({"set", "--wardid", "1050", "--cpu", "5"}).status, 0)
      << "container 1050 does not depend on container 1001's record";
  EXPECT_EQ(run({"list"}).out, message);

  fs::remove(stateDir() + "/limits.db.idx");
  const Outcome all = run({"apply-all"});
  EXPECT_EQ(all.status, 1);
  EXPECT_TRUE(all.out.starts_with(expand(
      "damaged database $S/limits.db: $S/limits.db.idx is missing while $S/limits.db holds ")))
      << all.out;
  EXPECT_FALSE(logHas("delete ")) << "no container removed";
  EXPECT_FALSE(fs::exists(stateDir() + "/limits.db.idx"));
}

// Links someone planted in the state directory are refused, never followed,
// and a directory others may write is refused.
TEST_F(RunState, PlantedLinksAndUnsafeDirectoriesAreRefused) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "50"}).status, 0);
  const std::string elsewhere = root() + "/elsewhere";
  writeFile(elsewhere, "precious");
  const std::string idx = stateDir() + "/limits.db.idx";
  const std::string saved = index();
  fs::remove(idx);
  fs::create_symlink(elsewhere, idx);
  for (const char* command : {"list", "apply-all"}) {
    const Outcome r = run({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, expand("open $S/limits.db.idx: is a symbolic link\n")) << command;
  }
  EXPECT_EQ(readFile(elsewhere), "precious");
  fs::remove(idx);
  writeFile(idx, saved);

  fs::remove(stateDir() + "/limits.lock");
  ASSERT_EQ(mkfifo((stateDir() + "/limits.lock").c_str(), 0600), 0);
  const Outcome fifo = run({"list"});  // would wait for a writer forever
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.out, expand("open $S/limits.lock: not a regular file\n"));
  fs::remove(stateDir() + "/limits.lock");

  ASSERT_EQ(chmod(stateDir().c_str(), 0777), 0);
  const Outcome open = run({"list"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.out, expand("unsafe state directory $S: writable by others (mode 0777)\n"));
  ASSERT_EQ(chmod(stateDir().c_str(), 0700), 0);
  EXPECT_EQ(run({"list"}).status, 0);
}

// The lock is held by another open file, as another run would hold it.
TEST_F(RunState, NowaitFailsAtOnceWhileAConflictingLockIsHeld) {
  ASSERT_EQ(run({"list"}).out, kDefaultOnly);  // creates the lock file
  const int fd = open((stateDir() + "/limits.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  clearLog();
  const Outcome set = run({"set", "--wardid", "5", "--cpu", "1", "-w"});
  EXPECT_EQ(set.out, "database already locked. Error\n");
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(log(), (Lines{"init", "free"}));
  // A reader shares the lock.
  EXPECT_EQ(run({"list", "--nowait"}).status, 0);

  // A writer's lock keeps out export and import as well.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  writeFile(root() + "/in.json", "[]");
  for (const Lines& args : {Lines{"export-limits", "-w", "$T/out.json"},
                            Lines{"import-limits", "$T/in.json", "-w"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.out, "database already locked. Error\n");
    EXPECT_EQ(r.status, 1);
  }
  close(fd);
  EXPECT_FALSE(fs::exists(root() + "/out.json"));
}

TEST_F(RunState, MissingStateDirectoryIsReported) {
  fs::remove_all(stateDir());
  const Outcome r = run({"set", "--wardid", "5", "--cpu", "1"});
  EXPECT_EQ(r.out, expand("open $S/limits.lock: no such file or directory\n"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Rows go out as they are formatted, so every value is read before the first:
// a value that cannot be read gives the error alone, never part of a listing.
TEST_F(RunState, AnUnreadableValuePrintsOnlyTheError) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "unlimited"}).status, 0);
  ASSERT_EQ(run({"set", "--wardid", "1001", "--cpu", "250"}).status, 0);
  const std::string data = stateDir() + "/limits.db";
  fs::resize_file(data, fs::file_size(data) - 3);
  const Outcome plain = run({"list"});
  EXPECT_EQ(plain.status, 1);
  ASSERT_EQ(plain.out.find('\n'), plain.out.size() - 1) << plain.out;
  const std::string message = plain.out.substr(0, plain.out.size() - 1);
  EXPECT_EQ(run({"list", "--human", "2"}).out, plain.out);
  const Outcome json = run({"list", "--json"});
  EXPECT_EQ(json.out, "{\n  \"err\": \"" + message + "\",\n  \"data\": null\n}\n");
  EXPECT_EQ(json.status, 1);
}

}  // namespace
