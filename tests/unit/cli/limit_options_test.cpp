// SPDX-License-Identifier: MIT
#include "cli/limit_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"

namespace {

// Checks how parseOpts reads the limit options of a command: accepted spellings, units, ranges,
// error texts and the effect of --unlimited and --force-save. The order is fixed: setOpts declares
// the options on a Command, parseArgs matches the tokens against them, and parseOpts then reads
// the values from that Command. In the results -1 means that a limit is not set and 0 that it is
// unlimited. Format and range errors are bare messages, while errors from parsing an integer carry
// the usage of the command, which NumberError rebuilds for comparison.
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = KiB * 1024;
constexpr int64_t GiB = MiB * 1024;

// A root with one command "set" that carries the six limit options; Read
// parses "set" with the given tokens and reads the options.
class LimitOptions : public ::testing::Test {
 protected:
  // set_ refers to the command that addCommand returns for root_, so root_ must be declared, and
  // thus built, before it. setOpts has to run before the first parse, or the option tokens would
  // be unknown.
  LimitOptions() : root_("wardctl", "test root"), set_(root_.addCommand("set", "test set")) {
    setOpts(set_);
  }

  // The table test calls this for row after row on the same command, so each parse must drop the
  // values of the one before: the row with only --nproc 100 expects cpu -1 although earlier rows
  // set it.
  Result<limitOpts> Read(std::vector<std::string> tokens) {
    tokens.insert(tokens.begin(), {"wardctl", "set"});
    const ParseResult parsed = parseArgs(root_, tokens);
    // Bad limit values are not errors at this stage. Even "--cpu abc" must parse as Ok, since it
    // is parseOpts that judges the value.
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

// The options with these values of today's four limits; --unlimited sets
// every kind, later ones too.
limitOpts with(int64_t cpu, int64_t nproc, int64_t pmem, int64_t smem, bool unlimited = false) {
  limitOpts opts;
  if (unlimited) {
    opts.values.fill(0);
  }
  opts.values[limitIndex("cpu")] = cpu;
  opts.values[limitIndex("nproc")] = nproc;
  opts.values[limitIndex("pmem")] = pmem;
  opts.values[limitIndex("smem")] = smem;
  opts.unlimited = unlimited;
  return opts;
}

TEST_F(LimitOptions, EachUnitReadsItsSyntaxAndNamesWhatItRefuses) {
  const std::string usage = NumberError("");
  const Case cases[] = {
      {{}, with(-1, -1, -1, -1), ""},
      // cpu: blanks, digits, blanks, an optional "%", blanks; keywords exactly.
      {{"--cpu", "50"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "50%"}, with(50, -1, -1, -1), ""},
      {{"--cpu", "50 %"}, with(50, -1, -1, -1), ""},
      {{"--cpu", " 50\t% "}, with(50, -1, -1, -1), ""},
      {{"--cpu", "0"}, with(0, -1, -1, -1), ""},
      {{"--cpu", "unlimited"}, with(0, -1, -1, -1), ""},
      {{"--cpu", "-1"}, with(-1, -1, -1, -1), ""},
      {{"--cpu", "abc"}, {}, "incorrect cpu format"},
      {{"--cpu", "UNLIMITED"}, {}, "incorrect cpu format"},
      // Slips that used to become another number, some of them unlimited.
      {{"--cpu", "0.5"}, {}, "incorrect cpu format"},
      {{"--cpu", "1.5"}, {}, "incorrect cpu format"},
      {{"--cpu", "-20"}, {}, "incorrect cpu format"},
      {{"--cpu", "x50y"}, {}, "incorrect cpu format"},
      {{"--cpu", "50%%"}, {}, "incorrect cpu format"},
      {{"--cpu", "%"}, {}, "incorrect cpu format"},
      {{"--cpu", "50\x05"}, {}, "incorrect cpu format"},
      {{"--cpu", "5 0"}, {}, "incorrect cpu format"},
      {{"--cpu", "99999999999999999999%"}, {},
       NumberError("parsing integer \"99999999999999999999\": value out of range")},
      // The facility holds cpu and nproc in 32 signed bits.
      {{"--cpu", "2147483647%"}, with(2147483647, -1, -1, -1), ""},
      {{"--cpu", "2147483648%"}, {}, "cpu value \"2147483648%\" out of range"},
      {{"--cpu", "4294967396"}, {}, "cpu value \"4294967396\" out of range"},
      // nproc: the whole value is one integer, -1 or above.
      {{"--nproc", "100"}, with(-1, 100, -1, -1), ""},
      {{"--nproc", "unlimited"}, with(-1, 0, -1, -1), ""},
      {{"--nproc", "-1"}, with(-1, -1, -1, -1), ""},
      {{"--nproc", "-5"}, {}, "nproc value \"-5\" out of range"},
      {{"--nproc", "-2"}, {}, "nproc value \"-2\" out of range"},
      {{"--nproc", "-2147483648"}, {}, "nproc value \"-2147483648\" out of range"},
      {{"--nproc", "10k"}, {}, NumberError("parsing integer \"10k\": invalid syntax")},
      {{"--nproc", "abc"}, {}, NumberError("parsing integer \"abc\": invalid syntax")},
      {{"--nproc", "9223372036854775808"}, {},
       NumberError("parsing integer \"9223372036854775808\": value out of range")},
      {{"--nproc", "2147483647"}, with(-1, 2147483647, -1, -1), ""},
      {{"--nproc", "4294967297"}, {}, "nproc value \"4294967297\" out of range"},
      // pmem and smem: digits first, blanks, an optional unit K, M or G in
      // either case, optionally followed by B or iB, blanks, nothing else.
      {{"--pmem", "512M"}, with(-1, -1, 512 * MiB, -1), ""},
      {{"--pmem", "2g"}, with(-1, -1, 2 * GiB, -1), ""},
      {{"--pmem", "1024"}, with(-1, -1, 1024, -1), ""},
      {{"--pmem", "1 K"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "1\t\r\n\fk"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "1KB"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "1kb"}, with(-1, -1, KiB, -1), ""},
      {{"--pmem", "512MiB"}, with(-1, -1, 512 * MiB, -1), ""},
      {{"--pmem", "3 gIb "}, with(-1, -1, 3 * GiB, -1), ""},
      {{"--pmem", "0"}, with(-1, -1, 0, -1), ""},
      {{"--pmem", "unlimited"}, with(-1, -1, 0, -1), ""},
      {{"--smem", "4G"}, with(-1, -1, -1, 4 * GiB), ""},
      {{"--smem", "-1"}, with(-1, -1, -1, -1), ""},
      // Slips that used to become another number, some of them unlimited.
      {{"--pmem", "0.5G"}, {}, "incorrect mem format"},
      {{"--pmem", "1.5G"}, {}, "incorrect mem format"},
      {{"--pmem", "2T"}, {}, "incorrect mem format"},
      {{"--pmem", "1GG"}, {}, "incorrect mem format"},
      {{"--pmem", "10x"}, {}, "incorrect mem format"},
      {{"--pmem", "1\vk"}, {}, "incorrect mem format"},  // a vertical tab is no blank
      {{"--pmem", "1Ki"}, {}, "incorrect mem format"},
      {{"--pmem", "1B"}, {}, "incorrect mem format"},
      {{"--pmem", "1 K B"}, {}, "incorrect mem format"},
      {{"--pmem", "x1K"}, {}, "incorrect mem format"},
      {{"--pmem", "-5"}, {}, "incorrect mem format"},
      {{"--pmem", " 1K"}, {}, "incorrect mem format"},
      {{"--smem", "-5"}, {}, "incorrect mem format"},
      {{"--smem", "x1K"}, {}, "incorrect mem format"},
      {{"--smem", "none"}, {}, "incorrect mem format"},
      {{"--smem", "1.5G"}, {}, "incorrect mem format"},
      {{"--pmem", "99999999999999999999K"}, {},
       NumberError("parsing integer \"99999999999999999999\": value out of range")},
      // The largest size that fits, and one unit more, which would wrap.
      {{"--pmem", "8589934591G"}, with(-1, -1, 8589934591 * GiB, -1), ""},
      {{"--pmem", "8589934592G"}, {}, "memory value \"8589934592G\" out of range"},
      {{"--pmem", "17179869184g"}, {}, "memory value \"17179869184g\" out of range"},
      {{"--smem", "9999999999999M"}, {}, "memory value \"9999999999999M\" out of range"},
      // The options are read in declaration order; the first error wins.
      {{"--pmem", "x", "--cpu", "abc"}, {}, "incorrect cpu format"},
      // unlimited sets all four, and only when none was given.
      {{"--unlimited"}, with(0, 0, 0, 0, true), ""},
      {{"--unlimited", "--cpu", "-1"}, with(0, 0, 0, 0, true), ""},
      {{"--unlimited", "--cpu", "50"}, {}, "use \"--unlimited\" without other options"},
      {{"--unlimited", "--cpu", "unlimited"}, {}, "use \"--unlimited\" without other options"},
      {{"--nproc", "7", "--unlimited"}, {}, "use \"--unlimited\" without other options"},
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
    EXPECT_EQ(result->values, c.expected.values);
    EXPECT_EQ(result->unlimited, c.expected.unlimited);
    EXPECT_FALSE(result->forceSave);
  }
}

TEST_F(LimitOptions, ForceSaveIsPassedOn) {
  const Result<limitOpts> result = Read({"--force-save", "--cpu", "10"});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->forceSave);
  EXPECT_EQ(result->values[limitIndex("cpu")], 10);
}

TEST(LimitOptionsAbsent, CommandWithoutThemGivesNoLimitOpts) {
  Command root("wardctl", "test root");
  Command& applyAll = root.addCommand("apply-all", "test");
  const std::vector<std::string> args{"wardctl", "apply-all"};
  ASSERT_EQ(parseArgs(root, args).status, ParseStatus::Ok);
  const Result<limitOpts> result = parseOpts(applyAll);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->values, noLimitValues());
  EXPECT_FALSE(result->unlimited);
  EXPECT_FALSE(result->forceSave);
}

}  // namespace
