#include "cli/limit_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = KiB * 1024;
constexpr int64_t GiB = MiB * 1024;

// A root with one command "set" that carries the six limit options; Read
// parses "set" with the given tokens and reads the options.
class LimitOptions : public ::testing::Test {
 protected:
  LimitOptions() : root_("wardctl", "test root"), set_(root_.addCommand("set", "test set")) {
    setOpts(set_);
  }

  Result<limitOpts> Read(std::vector<std::string> tokens) {
    tokens.insert(tokens.begin(), {"wardctl", "set"});
    const ParseResult parsed = parseArgs(root_, tokens);
    EXPECT_EQ(parsed.status, ParseStatus::Ok) << parsed.text;
    return parseOpts(set_);
  }

  std::string NumberError(const std::string& message) { return usageText(set_, message); }

  Command root_;
  Command& set_;
};

struct Case {
  std::vector<std::string> tokens;
  limitOpts expected;  // when error is empty
  std::string error;
};

limitOpts with(int64_t cpu, int64_t nproc, int64_t pmem, int64_t smem, bool unlimited = false) {
  return limitOpts{cpu, nproc, pmem, smem, unlimited, false};
}

TEST_F(LimitOptions, ValuesAndTheirErrors) {
  const std::string usage = NumberError("");
  const Case cases[] = {
      {{}, with(-1, -1, -1, -1), ""},
      // cpu: the first run of digits anywhere, keywords compared exactly.
      {{"--cpu", "50"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "50%"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "50 %"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "x50y"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "-20"}, with(20, -1, -1, -1), ""},
      {{"--cpu", "1.5"}, with(1, -1, -1, -1), ""},
      {{"--cpu", "unlimited"}, with(0, -1, -1, -1), ""},
      {{"--cpu", "-1"}, with(-1, -1, -1, -1), ""},
      {{"--cpu", "abc"}, {}, "incorrect cpu format"},
      {{"--cpu", "UNLIMITED"}, {}, "incorrect cpu format"},
      {{"--cpu", "x99999999999999999999%"}, {},
       NumberError("parsing integer \"99999999999999999999\": value out of range")},
      // The facility holds cpu and nproc in 32 signed bits.
      {{"--cpu", "2147483647%"}, with(2147483647, -1, -1, -1), ""},
      {{"--cpu", "2147483648%"}, {}, "cpu value \"2147483648%\" out of range"},
      {{"--cpu", "x4294967396y"}, {}, "cpu value \"x4294967396y\" out of range"},
      // nproc: the whole value is one integer.
      {{"--nproc", "100"}, with(-1, 100, -1, -1), ""},
      {{"--nproc", "unlimited"}, with(-1, 0, -1, -1), ""},
      {{"--nproc", "-5"}, with(-1, -5, -1, -1), ""},
      {{"--nproc", "10k"}, {}, NumberError("parsing integer \"10k\": invalid syntax")},
      {{"--nproc", "abc"}, {}, NumberError("parsing integer \"abc\": invalid syntax")},
      {{"--nproc", "9223372036854775808"}, {},
       NumberError("parsing integer \"9223372036854775808\": value out of range")},
      {{"--nproc", "-2147483648"}, with(-1, -2147483648, -1, -1), ""},
      {{"--nproc", "4294967297"}, {}, "nproc value \"4294967297\" out of range"},
      {{"--nproc", "-2147483649"}, {}, "nproc value \"-2147483649\" out of range"},
      // pmem: digits at the start, blanks, an optional unit; the rest ignored.
      {{"--pmem", "512M"}, with(-1, -1, 512 * MiB, -1), ""},
      {{"--pmem", "2g"}, with(-1, -1, 2 * GiB, -1), ""},
      {{"--pmem", "1024"}, with(-1, -1, 1024, -1), ""},
      {{"--pmem", "1 K"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "1\t\r\n\fk"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "1\vk"}, with(-1, -1, 1, -1), ""},  // a vertical tab is no blank
      {{"--pmem", "1KB"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "10x"}, with(-1, -1, 10, -1), ""},
      {{"--pmem", "unlimited"}, with(-1, -1, 0, -1), ""},
      {{"--pmem", "x1K"}, {}, "incorrect mem format"},
      {{"--pmem", "-5"}, {}, "incorrect mem format"},
      {{"--pmem", " 1K"}, {}, "incorrect mem format"},
      {{"--pmem", "99999999999999999999K"}, {},
       NumberError("parsing integer \"99999999999999999999\": value out of range")},
      // The largest size that fits, and one unit more, which would wrap.
      {{"--pmem", "8589934591G"}, with(-1, -1, 8589934591 * GiB, -1), ""},
      {{"--pmem", "8589934592G"}, {}, "memory value \"8589934592G\" out of range"},
      {{"--pmem", "17179869184g"}, {}, "memory value \"17179869184g\" out of range"},
      {{"--smem", "x9999999999999M"}, {}, "memory value \"x9999999999999M\" out of range"},
      // smem: as pmem, but the digits may stand anywhere.
      {{"--smem", "x1K"}, with(-1, -1, -1, KiB), ""},
      {{"--smem", "-5"}, with(-1, -1, -1, 5), ""},
      {{"--smem", "-1"}, with(-1, -1, -1, -1), ""},
      {{"--smem", "none"}, {}, "incorrect mem format"},
      {{"--smem", "x99999999999999999999"}, {},
       NumberError("parsing integer \"99999999999999999999\": value out of range")},
      // The options are read in declaration order; the first error wins.
      {{"--pmem", "x", "--cpu", "abc"}, {}, "incorrect cpu format"},
      // unlimited sets all four, and only when none was given.
      {{"--unlimited"}, with(0, 0, 0, 0, true), ""},
      {{"--unlimited", "--cpu", "-1"}, with(0, 0, 0, 0, true), ""},
      {{"--unlimited", "--cpu", "50"}, {}, "use \"--unlimited\" without other options"},
      {{"--unlimited", "--cpu", "unlimited"}, {}, "use \"--unlimited\" without other options"},
      {{"--nproc", "-5", "--unlimited"}, {}, "use \"--unlimited\" without other options"},
  };
  ASSERT_EQ(usage.substr(0, 19), "usage: wardctl set ");
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& token : c.tokens) {
      line += "[" + token + "]";
    }
    SCOPED_TRACE(line);
    const Result<limitOpts> result = Read(c.tokens);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->cpu, c.expected.cpu);
    EXPECT_EQ(result->nproc, c.expected.nproc);
    EXPECT_EQ(result->pmem, c.expected.pmem);
    EXPECT_EQ(result->smem, c.expected.smem);
    EXPECT_EQ(result->unlimited, c.expected.unlimited);
    EXPECT_FALSE(result->forceSave);
  }
}

TEST_F(LimitOptions, ForceSaveIsPassedOn) {
  const Result<limitOpts> result = Read({"--force-save", "--cpu", "10"});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->forceSave);
  EXPECT_EQ(result->cpu, 10);
}

TEST(LimitOptionsAbsent, CommandWithoutThemGivesNoLimitOpts) {
  Command root("wardctl", "test root");
  Command& applyAll = root.addCommand("apply-all", "test");
  const std::vector<std::string> args{"wardctl", "apply-all"};
  ASSERT_EQ(parseArgs(root, args).status, ParseStatus::Ok);
  const Result<limitOpts> result = parseOpts(applyAll);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->cpu, -1);
  EXPECT_EQ(result->nproc, -1);
  EXPECT_EQ(result->pmem, -1);
  EXPECT_EQ(result->smem, -1);
  EXPECT_FALSE(result->unlimited);
  EXPECT_FALSE(result->forceSave);
}

}  // namespace
