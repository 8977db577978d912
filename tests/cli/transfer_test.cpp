// export-limits and import-limits end to end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"

namespace {

using Lines = std::vector<std::string>;

// Its files sit directly under root(), beside srv and so outside the state directory; wardctl and
// the test reach them by the same path.
class Transfer : public WardctlTest {
 protected:
  std::string file(const std::string& name) const { return root() + "/" + name; }
};

TEST_F(Transfer, ExportOfAnEmptyDatabase) {
  EXPECT_EQ(run({"export-limits", file("out.json")}).status, 0);
  EXPECT_EQ(readFile(file("out.json")), "[]\n");
}

TEST_F(Transfer, ExportThenImportKeepsEveryEntryExactly) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"}).status, 0);
  ASSERT_EQ(run({"set", "--wardid", "7", "--smem", "unlimited", "--force-save"}).status, 0);
  ASSERT_EQ(run({"export-limits", "--json", file("a.json")}).status, 0);
  const std::string before = run({"list"}).out;
  ASSERT_EQ(run({"destroy-all"}).status, 0);
  // The log is compared whole below, so the calls of the earlier runs must not be in it.
  clearLog();
  EXPECT_EQ(run({"import-limits", file("a.json")}).out, "");
  // Container 7 comes before 1000 although it was set second. Its unlimited Smem reaches the
  // facility as 0, the 1G as 1073741824, and fields that were not set as their defaults.
  EXPECT_EQ(log(), (Lines{"init", "set 7 100 0 2147483648 0 16 0 0 0",
                          "set 1000 200 0 1073741824 2147483648 16 0 0 0", "free"}));
  EXPECT_EQ(run({"list"}).out, before);
  // Equal listings are not enough: list prints a stored Nproc of -1 as the default 16, so a
  // default turned into a fixed number would show only in the exported text.
  ASSERT_EQ(run({"export-limits", file("b.json")}).status, 0);
  EXPECT_EQ(readFile(file("b.json")), readFile(file("a.json")));
}

TEST_F(Transfer, ImportReadsTheFileByItsRules) {
  // Keys match without regard to case, a later key wins, a missing key is 0,
  // a later entry with the same id replaces an earlier one, and whatever
  // follows the first value is not read.
  writeFile(file("in.json"),
            "[{\"id\": 5, \"CPU\": 20, \"cpu\": 30, \"Pmem\": 1, \"Smem\": 2, \"Nproc\": 3},"
            " {\"Id\": 7, \"Cpu\": 1}, {\"Id\": 7, \"Cpu\": 2, \"Nproc\": -1}] trailing garbage");
  EXPECT_EQ(run({"import-limits", file("in.json")}).status, 0);
  // For id 5, cpu 30 overrides CPU 20. The second entry for 7 replaces the first as a whole, so
  // its missing Pmem and Smem are 0, while its Nproc of -1 is listed as the default 16.
  EXPECT_EQ(run({"list"}).out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n"
                               "5\t30\t1\t2\t3\n7\t2\t0\t0\t16\n");
}

TEST_F(Transfer, BadImportFilesChangeNothing) {
  // This entry makes a change visible: an import that emptied the database before it had checked
  // its input would lose container 9.
  ASSERT_EQ(run({"set", "--wardid", "9", "--cpu", "9"}).status, 0);
  const std::string before = run({"list"}).out;
  writeFile(file("empty.json"), "");
  writeFile(file("object.json"), "{\"Id\": 1}");
  writeFile(file("string.json"), "[{\"Id\": \"1\"}]");
  writeFile(file("negative-id.json"), "[{\"Id\": -1}]");
  // The value is 2^32 + 100: cut to 32 bits it would pass as an ordinary 100.
  writeFile(file("wide-cpu.json"), "[{\"Id\": 1, \"Cpu\": 4294967396}]");
  writeFile(file("broken.json"), "[{\"Id\": 1,");
  // A valid entry precedes the bad one here and in no-id.json, so storing entries while still
  // checking would leave a trace. Entries are counted from 1 in the message.
  writeFile(file("nproc-below.json"), "[{\"Id\": 0}, {\"Id\": 1, \"Nproc\": -2}]");
  writeFile(file("no-id.json"), "[{\"Id\": 1}, {\"Cpu\": 5}]");
  const RunResult missing = run({"import-limits", file("missing.json")});
  EXPECT_EQ(missing.out, "open " + file("missing.json") + ": no such file or directory\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(run({"import-limits", file("empty.json")}).out, "EOF\n");
  EXPECT_EQ(run({"import-limits", file("nproc-below.json")}).out,
            file("nproc-below.json") + ": entry 2: Nproc: -2 is out of range\n");
  EXPECT_EQ(run({"import-limits", file("no-id.json")}).out,
            file("no-id.json") + ": entry 2: Id: missing\n");
  // This input never ends, so the parser has to give up at the bad bytes and not wait for the end
  // of the file.
  const RunResult zeros = run({"import-limits", "/dev/zero"});
  EXPECT_EQ(zeros.out.rfind("/dev/zero: parse error", 0), 0u) << zeros.out;
  EXPECT_EQ(zeros.status, 1);
  for (const char* name : {"object.json", "string.json", "negative-id.json", "wide-cpu.json",
                           "broken.json", "nproc-below.json", "no-id.json"}) {
    const RunResult r = run({"import-limits", file(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_FALSE(r.out.empty()) << name;
  }
  EXPECT_EQ(run({"list"}).out, before);
}

TEST_F(Transfer, NullImportsAnEmptyDatabase) {
  ASSERT_EQ(run({"set", "--wardid", "9", "--cpu", "9"}).status, 0);
  writeFile(file("null.json"), "null");
  clearLog();
  EXPECT_EQ(run({"import-limits", file("null.json")}).status, 0);
  // No set call is made, and container 9 is gone from the listing: an import replaces the stored
  // entries and does not merge into them.
  EXPECT_EQ(log(), (Lines{"init", "free"}));
  EXPECT_EQ(run({"list"}).out, "ID\tCPU\tPMEM\tSMEM\tNPROC\n0\t100\t2147483648\t2147483648\t16\n");
}

TEST_F(Transfer, DisabledFacilityLeavesTheImportedEntriesStored) {
  writeFile(file("in.json"), "[{\"Id\": 5, \"Cpu\": 20, \"Pmem\": -1, \"Smem\": -1, \"Nproc\": -1}]");
  const RunResult r = run({"import-limits", file("in.json")}, "",
                          {"WARD_SIM_FLAGS=2", "WARD_SIM_INIT_ERRNO=1"});
  EXPECT_EQ(r.out, "WARD limiting disabled. For enabling use \"ward_admin limiting on\" command\n");
  EXPECT_EQ(r.status, 1);
  // This run has no simulator settings. The entry is there because the import stores before it
  // needs the facility, and each -1 comes back as -1, not as the default it stands for.
  ASSERT_EQ(run({"export-limits", file("out.json")}).status, 0);
  EXPECT_EQ(readFile(file("out.json")),
            "[\n  {\n    \"Id\": 5,\n    \"Cpu\": 20,\n    \"Pmem\": -1,\n    \"Smem\": -1,\n"
            "    \"Nproc\": -1\n  }\n]\n");
}

TEST_F(Transfer, RefusedLimitStopsTheApplyingButKeepsTheEntries) {
  writeFile(file("in.json"), "[{\"Id\": 1000, \"Cpu\": 5}, {\"Id\": 1001, \"Cpu\": 6}]");
  const RunResult r = run({"import-limits", file("in.json")}, "", {"WARD_SIM_FAIL=set:1000:22"});
  EXPECT_EQ(r.out, "set limit error Invalid argument for 1000\n");
  EXPECT_EQ(r.status, 1);
  // The refused call is itself logged, 1001 is never tried, and the facility is still freed.
  EXPECT_EQ(log(), (Lines{"init", "set 1000 5 0 0 0 0 0 0 0", "free"}));
  EXPECT_NE(run({"list"}).out.find("1001\t6\t0\t0\t0\n"), std::string::npos);
}

TEST_F(Transfer, NowaitRefusesWhileAWriterHoldsTheLock) {
  // Run for its side effect: the open below has no O_CREAT and needs the lock file to exist.
  run({"list"});
  const int fd = open((stateDir() + "/limits.lock").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  writeFile(file("in.json"), "[]");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"export-limits", "-w", file("out.json")}, {"import-limits", file("in.json"), "-w"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.out, "database already locked. Error\n");
    EXPECT_EQ(r.status, 1);
  }
  close(fd);
  // The refused export must not have created its target either.
  EXPECT_FALSE(std::ifstream(file("out.json")).good());
}

}  // namespace
