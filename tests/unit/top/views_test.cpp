// SPDX-License-Identifier: MIT
// The batch lines, the JSON object and the exposition of the same rows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/top/batch.h"
#include "kernel/top/exposition.h"
#include "kernel/top/format.h"

namespace kf::top {
namespace {

// A follower with every counter, and a v1 group that keeps no OOM events
// and no CPU time, whose user name holds what no view may pass on raw.
std::vector<Row> twoRows() {
  std::vector<Row> rows(2);
  rows[0].uid = 1001;
  rows[0].user = "alice";
  rows[0].limits = Limits{20, 67108864, 0, 5};
  rows[0].cpuPercent = 19.96;
  rows[0].counters = Counters{4000000, 1048576, 0, 5, 9, 1, 1, 40, 30, 2500000, 3};
  rows[1].uid = 1002;
  rows[1].user = "b\"\\\t\n\x1b[2Jx";
  rows[1].own = true;
  rows[1].limits = Limits{0, 0, 0, 0};
  rows[1].counters.memory = 4096;
  rows[1].counters.oomKills = 0;
  return rows;
}

TEST(Views, TabSeparatedLinesMarkWhatIsNotKnown) {
  Writer out;
  tabText(twoRows(), out);
  EXPECT_EQ(out.text(),
            "UID\tUSER\tCONTAINER\tCPU%\tMEM\tSWAP\tTASKS\tCPU\tPMEM\tSMEM\tNPROC\tMEMHITS\tOOMKILLS\t"
            "THROTTLED\tTHROTTLEDSEC\tFORKFAILS\n"
            "1001\talice\tdefault\t20.0\t1048576\t0\t5\t20\t67108864\t0\t5\t9\t1\t30\t2.500\t3\n"
            "1002\tb\"\\???[2Jx\town\t-\t4096\t-\t-\t0\t0\t0\t0\t-\t0\t-\t-\t-\n");
}

TEST(Views, JsonHasNullForWhatIsNotKnownAndEscapesNames) {
  Writer out;
  jsonText(twoRows(), 1799000000, 1.0004, out);
  const std::string& text = out.text();
  EXPECT_TRUE(text.starts_with("{\"Time\":1799000000,\"Interval\":1.000,\"Containers\":[{\"Uid\":1001,"
                               "\"Uname\":\"alice\",\"Container\":\"default\",\"CpuPercent\":19.96,"
                               "\"Mem\":1048576,"))
      << text;
  EXPECT_NE(text.find("\"Uname\":\"b\\\"\\\\???[2Jx\",\"Container\":\"own\",\"CpuPercent\":null"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"OomEvents\":null,\"OomKills\":0,"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"ForksRefused\":null}]}\n"));
}

TEST(Views, ExpositionHasEachFamilyOnceWithItsHelpAndTypeAndInfinityForNoLimit) {
  Writer out;
  exposition(twoRows(), out);
  const std::string& text = out.text();
  EXPECT_NE(text.find("# HELP wardctl_oom_kills_total Processes of the group killed by the OOM killer.\n"
                      "# TYPE wardctl_oom_kills_total counter\n"
                      "wardctl_oom_kills_total{uid=\"1001\",user=\"alice\"} 1\n"
                      "wardctl_oom_kills_total{uid=\"1002\",user=\"b\\\"\\\\???[2Jx\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("wardctl_cpu_limit_cores{uid=\"1001\",user=\"alice\"} 0.2\n"),
            std::string::npos);
  EXPECT_NE(text.find("wardctl_memory_limit_bytes{uid=\"1002\",user=\"b\\\"\\\\???[2Jx\"} +Inf\n"),
            std::string::npos);
  EXPECT_NE(text.find("wardctl_cpu_throttled_seconds_total{uid=\"1001\",user=\"alice\"} 2.5\n"),
            std::string::npos);
  // No sample for what the kernel does not keep.
  EXPECT_EQ(text.find("wardctl_cpu_usage_seconds_total{uid=\"1002\""), std::string::npos);
  // Every line is a comment or a sample: no name broke a line.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("# HELP wardctl_") || line.starts_with("# TYPE wardctl_") ||
                line.starts_with("wardctl_"))
        << line;
  }
}

TEST(Views, TheFileIsReplacedWholeAndNoTemporaryIsLeft) {
  char name[] = "/tmp/wardctl-top-views-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string dir = name;
  const std::string file = dir + "/wardctl.prom";
  std::ofstream(file) << "old\n";
  ASSERT_TRUE(replaceFile(file, [](Writer& out) { out << "new\n"; }));
  std::stringstream read;
  read << std::ifstream(file).rdbuf();
  EXPECT_EQ(read.str(), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  const auto failed = replaceFile(dir + "/missing/wardctl.prom", [](Writer& out) { out << "x"; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), dir + "/missing/wardctl.prom: no temporary file in " + dir +
                                "/missing: No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(Views, PrintableKeepsUtf8AndReplacesControls) {
  EXPECT_EQ(printable("jürgen"), "jürgen");
  EXPECT_EQ(printable("a\x1b]0;x\x07z"), "a?]0;x?z");
  EXPECT_EQ(printable("\xc2\x9b" "2J"), "??2J");  // C1 CSI
  EXPECT_EQ(printable("\xff\xe2\x82"), "???");
  EXPECT_EQ(humanBytes(1023), "1023");
  EXPECT_EQ(humanBytes(67108864), "64M");
  EXPECT_EQ(humanBytes(1610612736), "1.5G");
}

}  // namespace
}  // namespace kf::top
