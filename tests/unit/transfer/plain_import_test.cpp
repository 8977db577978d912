// SPDX-License-Identifier: MIT
// The plain reader reads what it can exactly as the full JSON reader does,
// and leaves every other text to it.
#include "transfer/plain_import.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transfer/transfer_file.h"
#include "../settings/settings_test_util.h"

namespace {

// The plain reader on text handed over `window` bytes at a time at most, as
// an import hands over a file; by default the whole text at once.
std::optional<std::vector<dbEntry>> readPlain(const std::string& text, size_t window = 0) {
  size_t at = 0;
  return readPlainImport(
      [&](char* buffer, size_t room) -> std::optional<size_t> {
        const size_t n = std::min(room, text.size() - at);
        text.copy(buffer, n, at);
        at += n;
        return n;
      },
      window != 0 ? window : text.size() + 1, expectedImportEntries(text.size()));
}

class PlainImportTest : public StateDirTest {
 protected:
  // What the full reader makes of text: its entries, or "!" and its message.
  // An import reads anything but a regular file with the full reader, so the
  // text comes through a pipe.
  static std::string full(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) {
      return "!pipe";
    }
    std::thread writer([&text, in = ends[1]] {
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(in, text.data() + done, text.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<size_t>(n);
      }
      close(in);
    });
    auto read = resoteDataFromFile("/proc/self/fd/" + std::to_string(ends[0]));
    writer.join();
    close(ends[0]);
    return read ? describe(*read) : "!" + read.error().message;
  }
  static std::string describe(const std::vector<dbEntry>& entries) {
    std::string text;
    for (const dbEntry& e : entries) {
      text += std::to_string(e.Id) + ":" + std::to_string(e.Cpu) + "," + std::to_string(e.Pmem) +
              "," + std::to_string(e.Smem) + "," + std::to_string(e.Nproc) + ";";
    }
    return text;
  }
  // Whatever the plain reader gives must be what the full reader gives.
  void expectAgreement(const std::string& text, bool plain) {
    const auto fast = readPlain(text);
    EXPECT_EQ(fast.has_value(), plain) << text;
    if (fast) {
      EXPECT_EQ(describe(*fast), full(text)) << text;
    }
  }
};

TEST_F(PlainImportTest, ReadsThePlainLayoutsAndLeavesTheRestToTheFullReader) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"[\n  {\n    \"Id\": 0,\n    \"Cpu\": 100,\n    \"Pmem\": 2147483648,\n"
       "    \"Smem\": 2147483648,\n    \"Nproc\": 16\n  },\n  {\n    \"Id\": 1000,\n"
       "    \"Cpu\": -1,\n    \"Pmem\": 0,\n    \"Smem\": -1,\n    \"Nproc\": 2147483647\n  }\n]\n",
       true},
      {"[]", true},
      {" \t\r\n[ ] trailing text is never read", true},
      {"[{\"Id\":4294967295,\"Cpu\":2147483647}]", true},
      {"[{\"id\":7,\"CPU\":5,\"nPROC\":3,\"other\":-99999999}]", true},  // case, unknown key
      {"[{\"Id\":1,\"Id\":2,\"Cpu\":1,\"cpu\":2}]", true},                 // the later key wins
      {"[{\"Cpu\":1,\"Id\":3}]", true},
      {"", false},
      {"null", false},
      {"\xEF\xBB\xBF[]", false},  // a byte order mark
      {"{\"Id\":1}", false},
      {"[{}]", false},            // no Id
      {"[{\"Cpu\":1}]", false},   // no Id
      {"[1]", false},
      {"[{\"Id\":1},]", false},
      {"[{\"Id\":1}", false},
      {"[{\"Id\":-0}]", false},
      {"[{\"Id\":01}]", false},
      {"[{\"Id\":1.0}]", false},
      {"[{\"Id\":1e3}]", false},
      {"[{\"Id\":\"1\"}]", false},
      {"[{\"Id\":1,\"x\":{\"y\":1}}]", false},
      {"[{\"Id\":1,\"x\":null}]", false},
      {"[{\"\\u0049d\":1}]", false},          // an escaped key
      {"[{\"Id\":1,\"Smem\xC5\xBF\":1}]", false},  // not ASCII
      {"[{\"Id\":4294967296}]", false},
      {"[{\"Id\":-1}]", false},
      {"[{\"Id\":1,\"Cpu\":2147483648}]", false},
      {"[{\"Id\":1,\"Nproc\":-2}]", false},
      {"[{\"Id\":1,\"Pmem\":1234567890123456789}]", false},  // 19 digits
      {"[{\"Id\":1,\"Pmem\":-}]", false},
      {"[{\"Id\" 1}]", false},
  };
  for (const Case& c : cases) {
    expectAgreement(c.text, c.plain);
  }
}

// Texts made of the pieces the two readers disagree on most easily: whatever
// the plain reader accepts, the full reader reads the same.
TEST_F(PlainImportTest, AgreesWithTheFullReaderOnRandomTexts) {
  const std::vector<std::string> keys = {"\"Id\"", "\"id\"", "\"Cpu\"", "\"PMEM\"", "\"Smem\"",
                                         "\"Nproc\"", "\"x\"", "\"\"", "\"I\\d\""};
  const std::vector<std::string> numbers = {"0",  "1",  "-1", "-2", "-0", "00", "7",
                                            "4294967295", "4294967296", "2147483647",
                                            "2147483648", "1.5", "2e1", "999999999999999999",
                                            "9999999999999999999", "\"3\"", "null", "[]"};
  const std::vector<std::string> blanks = {"", " ", "\n", "\t", "\r\n  "};
  std::mt19937 random(12);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  int plain = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = pick(blanks) + "[";
    const int entries = static_cast<int>(random() % 4);
    for (int e = 0; e < entries; ++e) {
      text += (e > 0 ? "," : "") + pick(blanks) + "{";
      const int members = static_cast<int>(random() % 4) + (random() % 5 != 0 ? 1 : 0);
      for (int m = 0; m < members; ++m) {
        text += (m > 0 ? "," : "") + pick(blanks) + (random() % 3 == 0 ? "\"Id\"" : pick(keys)) +
                pick(blanks) + ":" + pick(blanks) + (random() % 3 == 0 ? "5" : pick(numbers));
      }
      text += pick(blanks) + "}";
    }
    text += pick(blanks) + (random() % 10 == 0 ? "" : "]") + pick(blanks);
    const auto fast = readPlain(text);
    if (fast) {
      ++plain;
      EXPECT_EQ(describe(*fast), full(text)) << text;
    }
  }
  EXPECT_GT(plain, 40);  // the comparison ran on accepted texts, not only on refusals
}

// A file is read a window at a time: whatever the window's size, wherever it
// cuts a number, key or entry, the entries are those of the full reader; an
// entry longer than the window is left to the full reader.
TEST_F(PlainImportTest, ReadsAFileAWindowAtATime) {
  std::string text = "  [";
  for (uint32_t id = 0; id < 300; ++id) {
    text += (id > 0 ? ",\n  " : "") + std::string("{\"Id\": ") + std::to_string(id * 7919) +
            ", \"Cpu\": " + std::to_string(id % 5 == 0 ? -1 : static_cast<int>(id)) +
            ",\"pmem\":" + std::to_string(uint64_t{id} << 31) + "}";
  }
  text += "\n]\n";
  const std::string want = full(text);
  auto inWindows = [&text](size_t window) { return readPlain(text, window); };
  for (size_t window : {size_t{60}, size_t{61}, size_t{97}, size_t{1000}, size_t{1} << 18}) {
    auto read = inWindows(window);
    ASSERT_TRUE(read) << window;
    EXPECT_EQ(describe(*read), want) << window;
  }
  EXPECT_FALSE(inWindows(20));  // an entry is longer than that
}

// The whole path: a plain file is read by the plain reader, anything else by
// the full one, with its message.
TEST_F(PlainImportTest, AnImportTakesThePlainReaderOnlyForPlainRegularFiles) {
  const std::string path = paths_.dir + "/import.json";
  writeFile(path, "[{\"Id\":5,\"Cpu\":1}]");
  auto read = resoteDataFromFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(describe(*read), "5:1,0,0,0;");
  writeFile(path, "[{\"Id\":5,\"Cpu\":1.5}]");
  read = resoteDataFromFile(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, path + ": entry 1: Cpu: 1.5 is not an integer");
  read = resoteDataFromFile(paths_.dir + "/missing.json");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "open " + paths_.dir + "/missing.json: no such file or directory");
  // A pipe is read once, by the full reader, with the same result.
  EXPECT_EQ(full("[{\"Id\":5,\"Cpu\":1}]"), "5:1,0,0,0;");
}

}  // namespace
