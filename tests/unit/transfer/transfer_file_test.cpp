// SPDX-License-Identifier: MIT
#include "transfer/transfer_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../settings/settings_test_util.h"
#include "first_kinds.h"

namespace {

namespace fs = std::filesystem;

// The entries of a list, as an export takes them.
EntrySource listOf(std::vector<dbEntry> entries) {
  return [entries = std::move(entries)](const std::function<bool(const dbEntry&)>& visit) {
    for (const dbEntry& entry : entries) {
      if (!visit(entry)) {
        break;
      }
    }
    return Result<void>();
  };
}

// An export into path as export-limits makes it: the target opened, then
// the entries written into it.
Result<void> exportTo(const std::string& path, const EntrySource& entries) {
  auto target = OutputTarget::open(path);
  if (!target) {
    return std::unexpected(target.error());
  }
  return dumpDatabaseToTarget(*target, entries);
}

class TransferFileTest : public StateDirTest {
 protected:
  std::string file() const { return paths_.dir + "/export.json"; }
  // The names in the test directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(paths_.dir)) {
      found.push_back(entry.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  Result<std::vector<dbEntry>> import(const std::string& text) {
    writeFile(file(), text);
    return resoteDataFromFile(file());
  }
};

const char* kTwoEntries =
    "[\n"
    "  {\n"
    "    \"Id\": 0,\n"
    "    \"Cpu\": 100,\n"
    "    \"Pmem\": 2147483648,\n"
    "    \"Smem\": 2147483648,\n"
    "    \"Nproc\": 16\n"
    "  },\n"
    "  {\n"
    "    \"Id\": 1000,\n"
    "    \"Cpu\": -1,\n"
    "    \"Pmem\": 1073741824,\n"
    "    \"Smem\": -1,\n"
    "    \"Nproc\": 50\n"
    "  }\n"
    "]\n";

TEST_F(TransferFileTest, ExportWritesTheExactLayout) {
  const dbEntry builtin{0, 100, 2147483648, 2147483648, 16};
  const struct {
    std::vector<dbEntry> entries;
    std::string text;
  } cases[] = {
      {{}, "[]\n"},
      {{builtin},
       "[\n  {\n    \"Id\": 0,\n    \"Cpu\": 100,\n    \"Pmem\": 2147483648,\n"
       "    \"Smem\": 2147483648,\n    \"Nproc\": 16\n  }\n]\n"},
      {{builtin, {1000, -1, 1073741824, -1, 50}}, kTwoEntries},
  };
  writeFile(file(), std::string(4096, 'x'));  // truncated, not overwritten in part
  for (const auto& c : cases) {
    ASSERT_TRUE(exportTo(file(), listOf(c.entries)));
    EXPECT_EQ(readFile(file()), c.text);
    auto back = resoteDataFromFile(file());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.entries);
  }
  // A file of many blocks holds every entry once, in order.
  std::vector<dbEntry> many;
  for (uint32_t id = 0; id < 5000; ++id) {
    many.push_back({id, -1, int64_t{id} << 20, 0, 50});
  }
  ASSERT_TRUE(exportTo(file(), listOf(many)));
  auto back = resoteDataFromFile(file());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, many);
}

TEST_F(TransferFileTest, ExportCreatesTheFileWithTheUmaskApplied) {
  const mode_t saved = umask(022);
  auto written = exportTo(file(), listOf({}));
  umask(saved);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A file written again keeps the mode it was given.
  ASSERT_EQ(chmod(file().c_str(), 0600), 0);
  ASSERT_TRUE(exportTo(file(), listOf({})));
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"export.json"});

  auto missing = exportTo(paths_.dir + "/no/export.json", listOf({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + paths_.dir + "/no/export.json: no such file or directory");
}

TEST_F(TransferFileTest, AFailedExportLeavesTheOldFileAsItWas) {
  writeFile(file(), kTwoEntries);
  // Entries that cannot all be read: the error, after many blocks were written.
  auto unreadable = exportTo(file(), [](const std::function<bool(const dbEntry&)>& visit) {
    for (uint32_t id = 0; id < 5000; ++id) {
      visit({id, 1, 2, 3, 4});
    }
    return fail("stored value: unexpected EOF");
  });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "stored value: unexpected EOF");
  EXPECT_EQ(readFile(file()), kTwoEntries);
  EXPECT_EQ(names(), std::vector<std::string>{"export.json"});

  const std::vector<dbEntry> many(1000, dbEntry{1, 2, 3, 4, 5});
  // A child whose file size limit stands for a full disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto written = exportTo(file(), listOf(many));
    _exit(!written && written.error().message == "write " + file() + ": file too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(file()), kTwoEntries);
  EXPECT_EQ(names(), std::vector<std::string>{"export.json"});
}

TEST_F(TransferFileTest, ALinkSomeoneElseCouldHavePlantedIsReplacedNotWrittenThrough) {
  const std::string shared = paths_.dir + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = paths_.dir + "/victim";
  writeFile(victim, "keep");
  const std::string target = shared + "/export.json";
  ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
  ASSERT_TRUE(exportTo(target, listOf({})));
  EXPECT_EQ(readFile(victim), "keep");
  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(target), "[]\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

// As /dev/stdout when the shell sends the output to a file: a link that only
// this user could have made leads to the file it names, which is replaced.
TEST_F(TransferFileTest, ALinkOfThisUserLeadsToTheFileItNames) {
  writeFile(file(), "old");
  const int fd = open(file().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(exportTo("/proc/self/fd/" + std::to_string(fd), listOf({})));
  close(fd);
  EXPECT_EQ(readFile(file()), "[]\n");

  const std::string link = paths_.dir + "/link.json";
  ASSERT_EQ(symlink(file().c_str(), link.c_str()), 0);
  const std::vector<dbEntry> one{{3, 1, 2, 3, 4}};
  ASSERT_TRUE(exportTo(link, listOf(one)));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*resoteDataFromFile(file()), one);
  EXPECT_EQ(names(), (std::vector<std::string>{"export.json", "link.json"}));
}

TEST_F(TransferFileTest, ImportAcceptsAnyLayoutOfArraysOfIntegerObjects) {
  using Entries = std::vector<dbEntry>;
  const struct {
    std::string text;
    Entries want;
  } cases[] = {
      {"[]", {}},
      {" null ", {}},
      {"null [1,", {}},  // only the first value is read
      {R"([{"Id":1}] {"not": "read")", {firstKindsEntry(1)}},
      {R"([{"id": 5}])", {firstKindsEntry(5)}},
      {R"([{"ID":5,"CPU":1,"pMeM":2,"smem":3,"NPROC":4}])", {firstKindsEntry(5, 1, 2, 3, 4)}},
      {R"([{"Cpu":1,"cpu":2,"Id":3,"iD":4}])", {firstKindsEntry(4, 2)}},  // a later key wins
      {"[{\"Id\":0,\"\xC5\xBFmem\":9}]", {firstKindsEntry(0, 0, 0, 9)}},   // long s folds to s
      {R"([{"Id":1,"Extra":{"a":[1,{"Cpu":"x"}]},"x":"s","y":1.5,"z":null,"w":[[]]}])",
       {firstKindsEntry(1)}},
      {R"([{"Id":4294967295,"Cpu":2147483647,"Pmem":9223372036854775807,
           "Smem":-1,"Nproc":2147483647}])",
       {firstKindsEntry(4294967295, 2147483647, INT64_MAX, -1, 2147483647)}},
      {R"([{"Id":0,"Cpu":-1,"Pmem":-1,"Smem":-1,"Nproc":-1}])",
       {firstKindsEntry(0, -1, -1, -1, -1)}},
      {R"([{"Id":7,"Cpu":-0},{"Id":7,"Cpu":1}])", {firstKindsEntry(7), firstKindsEntry(7, 1)}},
      {"\xEF\xBB\xBF[{\"Id\":2}]", {firstKindsEntry(2)}},
  };
  for (const auto& c : cases) {
    auto entries = import(c.text);
    ASSERT_TRUE(entries) << c.text << ": " << entries.error().message;
    EXPECT_EQ(*entries, c.want) << c.text;
  }
}

TEST_F(TransferFileTest, ImportRefusesEverythingElseWithAClearMessage) {
  const std::string p = paths_.dir + "/export.json: ";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF"},
      {" \n\t", "EOF"},
      {"5", p + "expected an array of entries, found a number"},
      {R"({"Id":1})", p + "expected an array of entries, found an object"},
      {R"("[]")", p + "expected an array of entries, found a string"},
      {"[1]", p + "entry 1: expected an object, found a number"},
      {R"([{"Id":1},null])", p + "entry 2: expected an object, found null"},
      {"[[]]", p + "entry 1: expected an object, found an array"},
      {R"([{"Id":-1}])", p + "entry 1: Id: -1 is out of range"},
      {R"([{"Id":4294967296}])", p + "entry 1: Id: 4294967296 is out of range"},
      {R"([{"Cpu":2147483648}])", p + "entry 1: Cpu: 2147483648 is out of range"},
      {R"([{"Id":5,"Nproc":2147483648}])", p + "entry 1: Nproc: 2147483648 is out of range"},
      {R"([{"Nproc":-2147483649}])", p + "entry 1: Nproc: -2147483649 is out of range"},
      {R"([{"Pmem":9223372036854775808}])",
       p + "entry 1: Pmem: 9223372036854775808 is out of range"},
      {R"([{"Smem":18446744073709551616}])",
       p + "entry 1: Smem: 18446744073709551616 is out of range"},
      {R"([{"Pmem":1e3}])", p + "entry 1: Pmem: 1e3 is not an integer"},
      {R"([{"Id":1},{"Cpu":1.0}])", p + "entry 2: Cpu: 1.0 is not an integer"},
      {R"([{"Cpu":"5"}])", p + "entry 1: Cpu: expected an integer, found a string"},
      {R"([{"cpu":null}])", p + "entry 1: Cpu: expected an integer, found null"},
      {R"([{"Id":true}])", p + "entry 1: Id: expected an integer, found a boolean"},
      {R"([{"Smem":[]}])", p + "entry 1: Smem: expected an integer, found an array"},
      {R"([{"Smem":{}}])", p + "entry 1: Smem: expected an integer, found an object"},
      // No limit below -1: it would fail at the facility after the database
      // was replaced.
      {R"([{"Id":5,"Nproc":-2}])", p + "entry 1: Nproc: -2 is out of range"},
      {R"([{"Id":5,"Cpu":-5}])", p + "entry 1: Cpu: -5 is out of range"},
      {R"([{"Id":5,"Pmem":-2}])", p + "entry 1: Pmem: -2 is out of range"},
      {R"([{"Id":5},{"Id":6,"Smem":-9223372036854775808}])",
       p + "entry 2: Smem: -9223372036854775808 is out of range"},
      {R"([{"Id":5,"Nproc":-2147483648}])", p + "entry 1: Nproc: -2147483648 is out of range"},
      // Without an Id an entry would replace the default container.
      {R"([{}])", p + "entry 1: Id: missing"},
      {R"([{"Id":1},{"Cpu":5,"Nproc":7}])", p + "entry 2: Id: missing"},
      {R"([{"Id":1},{"x":{"Id":2}}])", p + "entry 2: Id: missing"},
      // The member of one entry does not carry over to what follows it.
      {R"([{"Id":1}, 2.5])", p + "entry 2: expected an object, found a number"},
      {R"([{"Id":1}, 2])", p + "entry 2: expected an object, found a number"},
      {"[{\"Id\":1,\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}]",
       p + "entry 1: nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    auto entries = import(c.text);
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error().message, c.message) << c.text;
  }
  // Syntax errors carry the reader's own description after the path.
  for (const std::string text : {"[{\"Id\":1}", "[{\"Id\" 1}]", "nul", "[{\"Id\":1},]"}) {
    auto entries = import(text);
    ASSERT_FALSE(entries) << text;
    EXPECT_EQ(entries.error().message.rfind(p + "parse error at line 1", 0), 0u)
        << entries.error().message;
  }
}

TEST_F(TransferFileTest, ImportRefusesRunsTooLongToHold) {
  const std::string p = paths_.dir + "/export.json: ";
  const std::string head = R"([{"Id":1,"x":)";
  EXPECT_EQ(import(head + '"' + std::string(2 << 20, 'a') + "\"}]").error().message,
            p + "a string, number or run of brackets longer than 1048576 bytes at byte " +
                std::to_string(head.size() + 1048576));
  std::string brackets = head + "[";
  for (int i = 0; i < 400000; ++i) {
    brackets += "[],";
  }
  EXPECT_EQ(import(brackets + "[]]}]").error().message.rfind(p + "a string, number or run", 0),
            0u);
  // White space is no such run, however long.
  auto spaced = import("[" + std::string(3 << 20, ' ') + R"({"Id":2}  )" +
                       std::string(200000, '\n') + "]");
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(*spaced, (std::vector<dbEntry>{firstKindsEntry(2)}));
}

TEST_F(TransferFileTest, ImportFileErrorsNameTheOperationAndPath) {
  auto missing = resoteDataFromFile(paths_.dir + "/import-database.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + paths_.dir + "/import-database.json: no such file or directory");
  auto directory = resoteDataFromFile(paths_.dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + paths_.dir + ": is a directory");
}

}  // namespace

namespace {

// Export to and import from a pipe, as with /dev/stdout and /dev/stdin.
TEST(TransferFilePipes, ExportAndImportWorkThroughPipes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string writeEnd = "/proc/self/fd/" + std::to_string(fds[1]);
  const std::string readEnd = "/proc/self/fd/" + std::to_string(fds[0]);
  const std::vector<dbEntry> entries{{0, 100, 2147483648, 2147483648, 16}, {7, 1, 2, 3, 4}};
  ASSERT_TRUE(exportTo(writeEnd, listOf(entries)));
  close(fds[1]);
  auto back = resoteDataFromFile(readEnd);
  close(fds[0]);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entries);
}

// A pipe cannot take back what it was given: entries that fail part-way are
// found by a first walk, and the pipe gets nothing.
TEST(TransferFilePipes, EntriesThatFailPartWayWriteNothingToAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  int walks = 0;
  auto written = exportTo(
      "/proc/self/fd/" + std::to_string(fds[1]),
      [&walks](const std::function<bool(const dbEntry&)>& visit) -> Result<void> {
        ++walks;
        visit({1, 2, 3, 4, 5});
        return fail("stored value: unexpected EOF");
      });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "stored value: unexpected EOF");
  EXPECT_EQ(walks, 1);
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), -1);  // nothing there
  EXPECT_EQ(errno, EAGAIN);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

namespace {

// Resets the peak resident size of this process to the current one.
bool resetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  return -1;
}

TEST(TransferFileStreams, DevZeroIsAParseError) {
  auto entries = resoteDataFromFile("/dev/zero");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message.rfind("/dev/zero: parse error", 0), 0u)
      << entries.error().message;
}

// 128 MiB of white space through a pipe, as from /dev/stdin: the reading
// holds a few chunks, not the file.
TEST(TransferFileStreams, MemoryDoesNotGrowWithTheFile) {
  if (!resetPeakMemory()) {
    GTEST_SKIP() << "the peak resident size cannot be reset here";
  }
  const long before = statusKiB("VmRSS");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto oldPipeHandler = signal(SIGPIPE, SIG_IGN);
  std::thread writer([out = fds[1]] {
    const std::string blanks(1 << 20, ' ');
    bool ok = write(out, "[", 1) == 1;
    for (int i = 0; ok && i < 128; ++i) {
      ok = write(out, blanks.data(), blanks.size()) == static_cast<ssize_t>(blanks.size());
    }
    ok = ok && write(out, R"({"Id":3}])", 9) == 9;
    close(out);
  });
  auto entries = resoteDataFromFile("/proc/self/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  writer.join();
  signal(SIGPIPE, oldPipeHandler);
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<dbEntry>{firstKindsEntry(3)}));
  EXPECT_LT(statusKiB("VmHWM") - before, 32 * 1024);
}

}  // namespace
