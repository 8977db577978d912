// SPDX-License-Identifier: MIT
// The tool run as a careless script or a hostile user would run it: closed
// and redirected standard streams, FIFOs, signals, size limits, targets that
// lead into the state directory. It never hangs, never reports a failure as
// success and never writes over its own files.
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Every shell command below runs under this limit: a hang fails the test
// with status 124 instead of stopping the suite.
const std::string kTimeout = "timeout -s KILL 20 ";

class HostileUse : public WardctlTest {
 protected:
  // Stores containers 1000 to 1000 + count - 1.
  void storeMany(int count) {
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
      json += (i > 0 ? "," : "") + std::string("{\"Id\":") + std::to_string(1000 + i) +
              ",\"Cpu\":50,\"Pmem\":-1,\"Smem\":-1,\"Nproc\":7}";
    }
    ASSERT_EQ(run({"import-limits", "/dev/stdin"}, json + "]").status, 0);
  }
  std::string stateFiles() const {
    return readFile(stateDir() + "/limits.db") + "|" + readFile(stateDir() + "/limits.db.idx");
  }
};

TEST_F(HostileUse, AnExportNeverWritesIntoTheStateDirectory) {
  storeMany(3);
  const std::string files = stateFiles();
  ASSERT_EQ(symlink("/srv/ward-container/limits.db", (root() + "/srv/link.json").c_str()), 0);
  const struct {
    std::string script;
    std::string out;
  } cases[] = {
      {"\"$WARDCTL\" export-limits /srv/ward-container/limits.db",
       "/srv/ward-container/limits.db: refusing to write into the state directory "
       "/srv/ward-container\n"},
      {"\"$WARDCTL\" export-limits /srv/ward-container/limits.db.idx",
       "/srv/ward-container/limits.db.idx: refusing to write into the state directory "
       "/srv/ward-container\n"},
      {"\"$WARDCTL\" export-limits /srv/link.json",
       "/srv/link.json: refusing to write into the state directory /srv/ward-container\n"},
      {"cd /srv/ward-container && \"$WARDCTL\" export-limits limits.lock",
       "limits.lock: refusing to write into the state directory /srv/ward-container\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult result = runShell(c.script);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(stateFiles(), files);
  }
}

// With standard output closed, the database or the lock file would take its
// number: the export would go there, and a listing would be written there.
TEST_F(HostileUse, AClosedStandardOutputIsNeverOneOfTheToolsFiles) {
  storeMany(3);
  const std::string files = stateFiles();
  const RunResult result = runShell(
      "\"$WARDCTL\" export-limits /dev/stdout >&-; echo export $?; "
      "\"$WARDCTL\" list >&-; echo list $?");
  EXPECT_EQ(result.out, "export 1\nlist 1\n");
  EXPECT_EQ(stateFiles(), files);
  EXPECT_EQ(readFile(stateDir() + "/limits.lock"), "");
}

// Output that could not be written is a failure; a reader that leaves on
// purpose is not.
TEST_F(HostileUse, OutputThatCouldNotBeWrittenFailsTheCommand) {
  storeMany(1000);
  const struct {
    std::string script;
    std::string out;
  } cases[] = {
      {"\"$WARDCTL\" list >/dev/full; echo $?", "1\n"},
      {"\"$WARDCTL\" list --json >/dev/full; echo $?", "1\n"},
      {"(ulimit -f 16; \"$WARDCTL\" list --json >/srv/out); echo $?", "1\n"},
      {"\"$WARDCTL\" list 2>/dev/null >&-; echo $?", "1\n"},
      {"{ \"$WARDCTL\" list; echo $? >/srv/status; } | head -c 1; cat /srv/status", "I0\n"},
      {"{ \"$WARDCTL\" list --json; echo $? >/srv/status; } | head -c 1; cat /srv/status", "{0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(runShell(c.script).out, c.out);
  }
}

// The tool must not be a reader of its own pipe: a reader that leaves early
// ends the export with an error, and the lock is released for the next run.
TEST_F(HostileUse, AnExportToAPipeWhoseReaderLeavesFailsAndReleasesTheLock) {
  storeMany(1000);
  const RunResult result = runShell(
      "mkfifo /srv/fifo && { head -c 1 /srv/fifo >/dev/null & } && " + kTimeout +
      "\"$WARDCTL\" export-limits /srv/fifo; echo fifo $?; { " + kTimeout +
      "\"$WARDCTL\" export-limits /dev/stdout; echo stdout $? >/srv/status; } | head -c 1 "
      ">/dev/null; cat /srv/status; \"$WARDCTL\" set -w --wardid 5 --cpu 1; echo set $?");
  EXPECT_EQ(result.out,
            "write /srv/fifo: broken pipe\nfifo 1\nstdout 1\nset 0\n");
}

// Redirected to a file, standard output is written where the shell put it:
// what the shell wrote before and after stays in the same file.
TEST_F(HostileUse, AnExportToStandardOutputWritesIntoTheShellsFile) {
  const RunResult result = runShell(
      "{ echo before; \"$WARDCTL\" export-limits /dev/stdout; echo after; } >/srv/out; "
      "cat /srv/out");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "before\n[]\nafter\n");
}

// A file size limit makes a write fail with EFBIG instead of killing the
// tool: the export fails with a message and leaves no temporary file.
TEST_F(HostileUse, AFileSizeLimitIsAnOrdinaryWriteError) {
  storeMany(1000);
  const RunResult result =
      runShell("ulimit -f 16 && \"$WARDCTL\" export-limits /srv/out.json; echo $?");
  EXPECT_EQ(result.out, "write /srv/out.json: file too large\n1\n");
  for (const auto& entry : fs::directory_iterator(root() + "/srv")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// A slow producer of ids holds no lock while it writes them. The producer
// sets a container in the middle of its input, once apply-many is surely
// reading it: a megabyte of blank lines fits no pipe, so their write returns
// only after apply-many has read most of them.
TEST_F(HostileUse, ApplyManyHoldsNoLockWhileItsInputIsWritten) {
  const RunResult result = runShell(
      "{ echo 1000; head -c 1048576 /dev/zero | tr '\\0' '\\n'; "
      "\"$WARDCTL\" set -w --wardid 7 --cpu 1 >/srv/set; echo set $? >>/srv/set; echo 1001; } | " +
      kTimeout + "\"$WARDCTL\" apply-many --cpu 5; many=$?; cat /srv/set; echo many $many; "
      "\"$WARDCTL\" list");
  EXPECT_EQ(result.out,
            "set 0\nmany 0\nID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n"
            "7\t1\t2147483648\t2147483648\t16\n1000\t5\t2147483648\t2147483648\t16\n"
            "1001\t5\t2147483648\t2147483648\t16\n");
}

// Ended part-way by a signal, apply-many has stored every container it gave
// the facility: apply-all afterwards removes none of them. The tool runs in
// the foreground (a shell starts background commands with SIGINT ignored), and
// the signal comes once the facility has logged its first set.
TEST_F(HostileUse, ApplyManyEndedBySignalStoresWhatItApplied) {
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    facilityHolds("");
    std::error_code ignored;
    fs::remove(stateDir() + "/limits.db", ignored);
    fs::remove(stateDir() + "/limits.db.idx", ignored);
    fs::remove(root() + "/sim-log", ignored);
    const RunResult result =
        runShell(std::string("seq 1000 30999 >/srv/ids; (until grep -qs '^set ' \"$WARD_SIM_LOG\"; "
                             "do :; done; kill -") +
                 signal.name + " $$) & exec \"$WARDCTL\" apply-many --cpu 5 </srv/ids");
    EXPECT_EQ(result.status, 128 + signal.number);  // ended by the signal, not finished
    size_t applied = 0;
    const std::string stored = run({"list"}).out;
    for (const std::string& line : log()) {
      if (line.starts_with("set ")) {
        ++applied;
        const std::string id = line.substr(4, line.find(' ', 4) - 4);
        EXPECT_NE(stored.find("\n" + id + "\t5\t"), std::string::npos) << "container " << id;
      }
    }
    EXPECT_GT(applied, 0u);
  }
}

// A FIFO is opened once: a fast writer's data is never lost to a first open
// that is closed again (which left the import waiting about half the time).
TEST_F(HostileUse, AnImportFromAFifoReadsWhatItsWriterWrote) {
  const RunResult result = runShell(
      "mkfifo /srv/in; for i in 1 2 3 4 5 6 7 8 9 10; do "
      "printf '[{\"Id\": 1000, \"Cpu\": %d}]' $i >/srv/in & "
      "timeout -s KILL 5 \"$WARDCTL\" import-limits /srv/in || echo failed $?; wait; done; "
      "\"$WARDCTL\" list");
  EXPECT_EQ(result.out,
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n"
            "1000\t10\t0\t0\t0\n");
}

// Under a parent that others may write, the state directory could be
// renamed away and replaced: no command uses it.
TEST_F(HostileUse, AStateDirectoryUnderAWorldWritableParentIsRefused) {
  storeMany(1);
  ASSERT_EQ(chmod((root() + "/srv").c_str(), 0777), 0);
  const std::string refusal =
      "unsafe state directory /srv/ward-container: /srv is writable by others (mode 0777)\n";
  for (const char* command : {"list", "apply-all", "export-limits"}) {
    SCOPED_TRACE(command);
    const RunResult result = run({command});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, refusal);
  }
  ASSERT_EQ(chmod((root() + "/srv").c_str(), 01777), 0);
  EXPECT_EQ(run({"list"}).status, 0);
}

// A user other than root is told to run the tool as root, not that the
// directory is unsafe.
// The build tree may be out of that user's reach (a clone below root's closed
// home), so it runs a copy of the binary and of the libraries beside it, in a
// directory of the test's own under /tmp that every user may enter (TMPDIR
// may be a private one).
TEST_F(HostileUse, AUserOtherThanRootIsToldToRunAsRoot) {
  testfiles::TempDir copy("wardctl-uid", "/tmp");
  ASSERT_FALSE(copy.path().empty());
  ASSERT_EQ(chmod(copy.path().c_str(), 0755), 0);
  const fs::path built(WARDCTL_PATH);
  for (const auto& entry : fs::directory_iterator(built.parent_path())) {
    const std::string name = entry.path().filename().string();
    const bool library = name.starts_with("lib") && name.find(".so") != std::string::npos;
    if (entry.path() == built || library) {
      fs::copy_file(entry.path(), copy.path() + "/" + name);  // follows links
    }
  }
  const RunResult result = runShell(
      "LD_LIBRARY_PATH=\"$COPY\" setpriv --reuid 65534 --regid 65534 --clear-groups "
      "\"$COPY/" + built.filename().string() + "\" list",
      "", {"COPY=" + copy.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "state directory /srv/ward-container belongs to uid 0: wardctl must run as root or as "
            "the directory's owner, not as uid 65534\n");
}

}  // namespace
