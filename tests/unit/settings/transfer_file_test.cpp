/*
 * Checks the JSON form in which entries are exported and imported. Export is held to an exact
 * text, while import is tried on many layouts, and exported lists are read back to show that
 * nothing is lost or reordered. Most import cases go through a helper that writes a text to a file
 * in the test's own directory and reads it back as entries. Refused input is compared by its
 * message, which names the entry and field at fault where there is one. The last test runs both
 * directions through a pipe instead of a regular file.
 */
#include "settings/transfer_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "settings_test_util.h"

namespace {

namespace fs = std::filesystem;

class TransferFileTest : public StateDirTest {
 protected:
  std::string file() const { return paths_.dir + "/export.json"; }
  Result<std::vector<dbEntry>> import(const std::string& text) {
    writeFile(file(), text);
    return resoteDataFromFile(file());
  }
};

// The second entry has unset fields: they are written as -1 and not left out, which matters
// because import reads a missing field as 0.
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
  // Every case writes over the file of the one before, so the exact comparison also shows that no
  // old bytes remain.
  for (const auto& c : cases) {
    ASSERT_TRUE(dumpDatabaseToFile(file(), c.entries));
    EXPECT_EQ(readFile(file()), c.text);
    auto back = resoteDataFromFile(file());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.entries);
  }
  // A file of many blocks holds every entry once, in order.
  std::vector<dbEntry> many;
  for (uint32_t id = 0; id < 5000; ++id) {
    // The id is widened before the shift because from id 4096 on the result no longer fits in 32
    // bits; the last one is 4999 << 20 = 5241831424.
    many.push_back({id, -1, int64_t{id} << 20, 0, 50});
  }
  ASSERT_TRUE(dumpDatabaseToFile(file(), many));
  auto back = resoteDataFromFile(file());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, many);
}

TEST_F(TransferFileTest, ExportCreatesTheFileWithTheUmaskApplied) {
  const mode_t saved = umask(022);
  auto written = dumpDatabaseToFile(file(), {});
  // The umask belongs to the whole process, so it is restored before the first assertion that
  // could leave the test early.
  umask(saved);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // 0644 is 0666 without the 022 of the umask. Unlike the database files, which are 0600, an
  // export may be readable by others.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Only the file is created, not a missing directory above it.
  auto missing = dumpDatabaseToFile(paths_.dir + "/no/export.json", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + paths_.dir + "/no/export.json: no such file or directory");
}

TEST_F(TransferFileTest, ImportAcceptsAnyLayoutOfArraysOfIntegerObjects) {
  using Entries = std::vector<dbEntry>;
  // Fields left out become 0, not the unset value -1. Keys match in any letter case, so in the
  // case with "Cpu", "cpu", "Id" and "iD" the later spellings give Id 4 and Cpu 2. Unknown keys
  // are skipped with their whole value, even when a "Cpu" is nested inside. Two entries with the
  // same Id both stay in the list, in order; import does not merge them.
  const struct {
    std::string text;
    Entries want;
  } cases[] = {
      {"[]", {}},
      {" null ", {}},
      {"null [1,", {}},  // only the first value is read
      {R"([{"Id":1}] {"not": "read")", {{1, 0, 0, 0, 0}}},
      {R"([{"id": 5}])", {{5, 0, 0, 0, 0}}},
      {R"([{"ID":5,"CPU":1,"pMeM":2,"smem":3,"NPROC":4}])", {{5, 1, 2, 3, 4}}},
      {R"([{"Cpu":1,"cpu":2,"Id":3,"iD":4}])", {{4, 2, 0, 0, 0}}},  // a later key wins
      {"[{\"\xC5\xBFmem\":9}]", {{0, 0, 0, 9, 0}}},                 // long s folds to s
      {R"([{"Id":1,"Extra":{"a":[1,{"Cpu":"x"}]},"x":"s","y":1.5,"z":null,"w":[[]]}])",
       {{1, 0, 0, 0, 0}}},
      {R"([{"Id":4294967295,"Cpu":2147483647,"Pmem":9223372036854775807,
           "Smem":-9223372036854775808,"Nproc":-2147483648}])",
       {{4294967295, 2147483647, INT64_MAX, INT64_MIN, -2147483648}}},
      {R"([{"Id":7,"Cpu":-0},{"Id":7,"Cpu":1}])", {{7, 0, 0, 0, 0}, {7, 1, 0, 0, 0}}},
      {"\xEF\xBB\xBF[{\"Id\":2}]", {{2, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    auto entries = import(c.text);
    ASSERT_TRUE(entries) << c.text << ": " << entries.error().message;
    EXPECT_EQ(*entries, c.want) << c.text;
  }
}

TEST_F(TransferFileTest, ImportRefusesEverythingElseWithAClearMessage) {
  const std::string p = paths_.dir + "/export.json: ";
  // Entries are counted from 1, and a field is named in its usual spelling even if the input wrote
  // "cpu". The range cases lie just past a limit, such as 2147483648 for Cpu, and
  // 18446744073709551616 does not fit 64 bits at all but is still quoted in full. 1e3 and 1.0 are
  // refused for their notation although their values are whole. A null is refused as an entry or a
  // field, while a null in place of the whole array reads as an empty list.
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
      {R"([{"Nproc":-2147483649}])", p + "entry 1: Nproc: -2147483649 is out of range"},
      {R"([{"Pmem":9223372036854775808}])",
       p + "entry 1: Pmem: 9223372036854775808 is out of range"},
      {R"([{"Smem":18446744073709551616}])",
       p + "entry 1: Smem: 18446744073709551616 is out of range"},
      {R"([{"Pmem":1e3}])", p + "entry 1: Pmem: 1e3 is not an integer"},
      {R"([{},{"Cpu":1.0}])", p + "entry 2: Cpu: 1.0 is not an integer"},
      {R"([{"Cpu":"5"}])", p + "entry 1: Cpu: expected an integer, found a string"},
      {R"([{"cpu":null}])", p + "entry 1: Cpu: expected an integer, found null"},
      {R"([{"Id":true}])", p + "entry 1: Id: expected an integer, found a boolean"},
      {R"([{"Smem":[]}])", p + "entry 1: Smem: expected an integer, found an array"},
      {R"([{"Smem":{}}])", p + "entry 1: Smem: expected an integer, found an object"},
  };
  for (const auto& c : cases) {
    auto entries = import(c.text);
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error().message, c.message) << c.text;
  }
  // Syntax errors carry the reader's own description after the path.
  for (const std::string text : {"[{\"Id\":1}", "[{\"Id\" 1}]", "nul", "[{},]"}) {
    auto entries = import(text);
    ASSERT_FALSE(entries) << text;
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(entries.error().message.rfind(p + "parse error at line 1", 0), 0u)
        << entries.error().message;
  }
}

TEST_F(TransferFileTest, ImportFileErrorsNameTheOperationAndPath) {
  auto missing = resoteDataFromFile(paths_.dir + "/import-database.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + paths_.dir + "/import-database.json: no such file or directory");
  // A directory can be opened for reading and fails only at the first read, so the message names
  // "read" and not "open".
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
  // Opening this path yields a further descriptor for the same pipe, so fds[1] stays open after
  // the export has finished.
  const std::string writeEnd = "/proc/self/fd/" + std::to_string(fds[1]);
  const std::string readEnd = "/proc/self/fd/" + std::to_string(fds[0]);
  const std::vector<dbEntry> entries{{0, 100, 2147483648, 2147483648, 16}, {7, 1, 2, 3, 4}};
  // Nothing reads the pipe yet, so the export returns only because its short text fits into the
  // pipe's buffer; a long list would block here.
  ASSERT_TRUE(dumpDatabaseToFile(writeEnd, entries));
  // The reader sees the end of the input only once no write end is open; without this close the
  // import would wait forever.
  close(fds[1]);
  auto back = resoteDataFromFile(readEnd);
  close(fds[0]);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entries);
}

}  // namespace
