// Damaged, planted and read-only state files end to end: every command that
// meets damage fails with the file and the offset and changes nothing, links
// planted in the state directory are never written through, and the reading
// commands work on a read-only mount.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

class Damage : public WardctlTest {
 protected:
  // The default container and 100 others, stored and applied by an import.
  void import101() {
    std::string json = "[{\"Id\":0,\"Cpu\":100,\"Pmem\":1,\"Smem\":1,\"Nproc\":16}";
    for (unsigned id = 1000; id < 1100; ++id) {
      json += ",{\"Id\":" + std::to_string(id) + ",\"Cpu\":50,\"Pmem\":-1,\"Smem\":-1,\"Nproc\":-1}";
    }
    writeFile(root() + "/import.json", json + "]");
    ASSERT_EQ(run({"import-limits", root() + "/import.json"}).status, 0);
    clearLog();
  }
  std::string index() const { return readFile(stateDir() + "/limits.db.idx"); }
  bool logHas(const std::string& prefix) const {
    for (const std::string& line : log()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

// Two bytes over the key length of the third index record used to read as a
// torn tail: list showed two rows and apply-all removed 99 containers.
TEST_F(Damage, ADamagedOrMissingIndexFailsEveryCommandAndChangesNothing) {
  import101();
  std::string damaged = index();
  ASSERT_EQ(damaged.size(), 2020u);
  damaged.replace(54, 2, "\xff\xff");
  writeFile(stateDir() + "/limits.db.idx", damaged);
  const std::string message =
      "damaged index file /srv/ward-container/limits.db.idx at byte 40: a record claims a key of "
      "65535 bytes\n";
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"apply-all"}, {"set", "--wardid", "1000", "--cpu", "5"},
      {"export-limits", root() + "/export.json"}, {"delete", "--wardid", "1000"}};
  for (const auto& args : commands) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, message) << args[0];
  }
  EXPECT_EQ(index(), damaged);
  EXPECT_FALSE(logHas("set ")) << "nothing applied";
  EXPECT_FALSE(fs::exists(root() + "/export.json"));

  fs::remove(stateDir() + "/limits.db.idx");
  const RunResult all = run({"apply-all"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out.rfind("damaged database /srv/ward-container/limits.db: "
                          "/srv/ward-container/limits.db.idx is missing while "
                          "/srv/ward-container/limits.db holds ", 0), 0u) << all.out;
  EXPECT_FALSE(logHas("delete ")) << "no container removed";
  EXPECT_FALSE(fs::exists(stateDir() + "/limits.db.idx"));
}

// The state directory is written as root: links someone planted there are
// refused, never followed, and a directory others may write is refused.
TEST_F(Damage, PlantedLinksAndUnsafeDirectoriesAreRefused) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "50"}).status, 0);
  const std::string elsewhere = root() + "/elsewhere";
  writeFile(elsewhere, "precious");
  const std::string idx = stateDir() + "/limits.db.idx";
  const std::string saved = index();
  fs::remove(idx);
  fs::create_symlink(elsewhere, idx);
  for (const char* command : {"list", "apply-all"}) {
    const RunResult r = run({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "open /srv/ward-container/limits.db.idx: is a symbolic link\n") << command;
  }
  EXPECT_EQ(readFile(elsewhere), "precious");
  fs::remove(idx);
  writeFile(idx, saved);

  fs::remove(stateDir() + "/limits.lock");
  ASSERT_EQ(mkfifo((stateDir() + "/limits.lock").c_str(), 0600), 0);
  const RunResult fifo = run({"list"});  // would wait for a writer forever
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.out, "open /srv/ward-container/limits.lock: not a regular file\n");
  fs::remove(stateDir() + "/limits.lock");

  ASSERT_EQ(chmod(stateDir().c_str(), 0777), 0);
  const RunResult open = run({"list"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.out,
            "unsafe state directory /srv/ward-container: writable by others (mode 0777)\n");
  ASSERT_EQ(chmod(stateDir().c_str(), 0700), 0);
  EXPECT_EQ(run({"list"}).status, 0);
}

// Reading needs no write: list and export work on a read-only mount, with the
// built-in defaults where none are stored; writing commands fail with the
// system's message.
TEST_F(Damage, ReadingCommandsWorkOnAnEmptyReadOnlyStateDirectory) {
  readOnlySrv();
  EXPECT_EQ(run({"list"}).out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n");
  ASSERT_EQ(run({"export-limits", root() + "/empty.json"}).status, 0);
  EXPECT_EQ(readFile(root() + "/empty.json"), "[]\n");
  EXPECT_TRUE(fs::is_empty(stateDir()));
}

TEST_F(Damage, ReadingCommandsWorkOnAReadOnlyStateDirectory) {
  ASSERT_EQ(run({"import-limits", "/dev/stdin"},
                "[{\"Id\":1000,\"Cpu\":50,\"Pmem\":-1,\"Smem\":-1,\"Nproc\":7}]").status, 0);
  const std::string listed = run({"list"}).out;
  const std::string files = readFile(stateDir() + "/limits.db") + index();
  readOnlySrv();
  EXPECT_EQ(run({"list"}).out, listed);
  EXPECT_EQ(run({"list", "--json"}).status, 0);
  ASSERT_EQ(run({"export-limits", root() + "/export.json"}).status, 0);
  EXPECT_NE(readFile(root() + "/export.json").find("\"Nproc\": 7"), std::string::npos);
  const RunResult set = run({"set", "--wardid", "1000", "--cpu", "5"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "open /srv/ward-container/limits.db: read-only file system\n");
  EXPECT_EQ(readFile(stateDir() + "/limits.db") + index(), files);
}

}  // namespace
