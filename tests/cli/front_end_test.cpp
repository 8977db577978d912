// The command line end to end: help, usage texts, parse failures, version.
#include "harness.h"

namespace {

class FrontEnd : public WardctlTest {};

TEST_F(FrontEnd, HelpRequestsSucceed) {
  const RunResult help = run({"help"});
  EXPECT_EQ(help.out, readFile(std::string(WARD_TEST_DATA) + "/cli/usage_help.txt") + "\n");
  EXPECT_EQ(help.status, 0);
  const RunResult setHelp = run({"set", "--wardid", "5", "--bogus", "-h"});
  EXPECT_EQ(setHelp.out, readFile(std::string(WARD_TEST_DATA) + "/cli/usage_set.txt") + "\n");
  EXPECT_EQ(setHelp.status, 0);
}

TEST_F(FrontEnd, ParseFailuresPrintUsageAndFail) {
  const std::string root = readFile(std::string(WARD_TEST_DATA) + "/cli/usage_root.txt");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"--json", "list"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.out, "[sub]Command required\n" + root + "\n");
    EXPECT_EQ(r.status, 1);
  }
  const RunResult badCpu = run({"set", "--wardid", "5", "--cpu", "abc", "--json"});
  EXPECT_EQ(badCpu.out, "incorrect cpu format\n");
  EXPECT_EQ(badCpu.status, 1);
  const RunResult wideCpu = run({"set", "--wardid", "5", "--cpu", "4294967396"});
  EXPECT_EQ(wideCpu.out, "cpu value \"4294967396\" out of range\n");
  EXPECT_EQ(wideCpu.status, 1);
  const RunResult climits = run({"climits", "--wardid", "-1"});
  EXPECT_EQ(climits.status, 1);
  EXPECT_EQ(climits.out.rfind("usage: wardctl climits", 0), 0u) << climits.out;
  EXPECT_EQ(log(), std::vector<std::string>{});
}

TEST_F(FrontEnd, VersionNeedsNoUsableFacility) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"-v", "--json"}}) {
    const RunResult r = run(args, "", {"WARD_SIM_API_VERSION=7", "WARD_SIM_FLAGS=2",
                                       "WARD_SIM_INIT_ERRNO=1"});
    EXPECT_EQ(r.out, "Version: 0.1.0\nAPI version: 7\n");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"api_version", "api_version"}));
}

TEST_F(FrontEnd, AReaderThatWentAwayDoesNotChangeTheStatus) {
  EXPECT_EQ(runIntoClosedPipe({"list"}), 0);
  EXPECT_EQ(runIntoClosedPipe({"climits", "--wardid", "5"}), 1);
}

}  // namespace
