// SPDX-License-Identifier: MIT
// The systemd back end's pure part: limits to drop-ins and properties and
// back, drop-ins resolved as systemd applies them, session numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "systemd_units.h"

namespace kf {
static bool operator==(const Limits& a, const Limits& b) {
  return a.cpu == b.cpu && a.pmem == b.pmem && a.swap == b.swap && a.nproc == b.nproc;
}
static std::ostream& operator<<(std::ostream& out, const Limits& l) {
  return out << "{" << l.cpu << " " << l.pmem << " " << l.swap << " " << l.nproc << "}";
}
namespace sd {
static std::ostream& operator<<(std::ostream& out, const Value& v) {
  return out << v.absolute << (v.scale ? "/" + std::to_string(*v.scale) : "");
}
static std::ostream& operator<<(std::ostream& out, const Props& p) {
  return out << "{" << p.cpu << " " << p.pmem << " " << p.swap << " " << p.nproc << "}";
}
}  // namespace sd
}  // namespace kf

namespace {

using kf::Limits;
using namespace kf::sd;

constexpr uint64_t kInf = kInfinity;

TEST(SystemdUnits, LimitsBecomeTheSlicesPropertiesAndReadBackAsSet) {
  struct Row {
    const char* what;
    Limits in;
    Props props;
  };
  const Row rows[] = {
      {"all unlimited: swap 0 is no swap limit, never MemorySwapMax=0",
       {0, 0, 0, 0},
       {{kInf, {}}, {kInf, {}}, {kInf, {}}, {kInf, {}}}},
      {"plain values", {20, 67108864, 1048576, 5},
       {{200000, {}}, {67108864, {}}, {1048576, {}}, {5, {}}}},
      {"memory under a page is one page", {1, 1, 1, 1},
       {{10000, {}}, {4096, {}}, {1, {}}, {1, {}}}},
      {"above what systemd or the kernel counts is no limit", {2147483647, 0, 0, 2147483647},
       {{kInf, {}}, {kInf, {}}, {kInf, {}}, {kInf, {}}}},
      {"the largest values that still limit", {21474836, 0, 0, 4194304},
       {{214748360000, {}}, {kInf, {}}, {kInf, {}}, {4194304, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(toProps(row.in), row.props);
    // Written and read back through the drop-in, what was set comes back.
    const std::string text = dropInText(1000, row.in);
    EXPECT_EQ(parseRaw(resolve({{kOwnDropIn, text}})), row.props) << text;
    EXPECT_EQ(fromProps(row.props, recordedLimits(text)), row.in);
  }
}

TEST(SystemdUnits, WhatSystemdHoldsWinsOverTheRecordedValues) {
  const Limits set{20, 1, 0, 5};
  const auto recorded = recordedLimits(dropInText(7, set));
  ASSERT_TRUE(recorded);
  // Someone changed TasksMax: the slice reads as what systemd holds, and a
  // 0 of systemd's (MemorySwapMax=0, no swap) never as unlimited.
  const Props changed{{200000, {}}, {4096, {}}, {0, {}}, {9, {}}};
  EXPECT_EQ(fromProps(changed, recorded), (Limits{20, 4096, 1, 9}));
  EXPECT_EQ(fromProps(changed, std::nullopt), (Limits{20, 4096, 1, 9}));
  EXPECT_EQ(fromProps({{250000, {}}, {kInf, {}}, {kInf, {}}, {kInf, {}}}, std::nullopt),
            (Limits{25, 0, 0, 0}));
}

TEST(SystemdUnits, TheDropInIsExact) {
  EXPECT_EQ(dropInText(1000, {20, 67108864, 0, 5}),
            "# wardctl container 1000: cpu=20 pmem=67108864 swap=0 nproc=5\n"
            "[Slice]\nCPUQuota=20%\nMemoryMax=67108864\nMemorySwapMax=infinity\nTasksMax=5\n");
  EXPECT_EQ(dropInText(0, {0, 0, 0, 0}),
            "# wardctl container 0: cpu=0 pmem=0 swap=0 nproc=0\n"
            "[Slice]\nCPUQuota=\nMemoryMax=infinity\nMemorySwapMax=infinity\nTasksMax=infinity\n");
  for (const char* bad : {"", "[Slice]\n", "# wardctl container 1: cpu=1 pmem=2 swap=3\n",
                          "# wardctl container 1: cpu=-1 pmem=2 swap=3 nproc=4\n",
                          "# wardctl container 1: nproc=1 pmem=2 swap=3 cpu=4\n"}) {
    EXPECT_FALSE(recordedLimits(bad)) << bad;
  }
}

TEST(SystemdUnits, DropInsApplyInFileNameOrderAcrossDirectories) {
  // Debian's template default, container 0, an administrator's
  // set-property and a container's own, given in directory order: the
  // first of two files of one name hides the second (/etc before /usr).
  const std::vector<UnitFile> files = applyOrder({
      {"60-wardctl.conf", "[Slice]\nMemoryMax=1G\n"},
      {"50-TasksMax.conf", "[Slice]\nTasksMax=50\n"},
      {"10-defaults.conf", "[Slice]\nTasksMax=33%\n"},
      {"40-wardctl.conf", "[Slice]\nTasksMax=16\nCPUQuota=50%\nMemorySwapMax=2M\n"},
      {"10-defaults.conf", "[Slice]\nTasksMax=1\n"},
  });
  ASSERT_EQ(files.size(), 4u);
  const Raw raw = resolve(files);
  EXPECT_EQ(raw.nproc, "50");
  EXPECT_EQ(raw.pmem, "1G");
  EXPECT_EQ(parseRaw(raw), (Props{{500000, {}}, {1073741824, {}}, {2097152, {}}, {50, {}}}));
  // Only the [Slice] section counts; an empty assignment resets; values
  // systemd refuses leave infinity; percentages are scales.
  const Raw other = resolve({{"a.conf",
                              "[Unit]\nTasksMax=3\n[Slice]\n  MemoryMax = 5K \n# TasksMax=4\n"
                              "CPUQuota=12.5%\nMemorySwapMax=50%\nTasksMax=7\n"},
                             {"b.conf", "[Slice]\nTasksMax=\nMemoryMax=lots\n"}});
  EXPECT_EQ(parseRaw(other),
            (Props{{125000, {}}, {kInf, {}}, {0, 2147483648u}, {kInf, {}}}));
  // Root's exemption restates raw values, infinity for what nothing sets.
  EXPECT_EQ(rawDropInText(resolve({{"10-defaults.conf", "[Slice]\nTasksMax=33%\n"}}), "root"),
            "# root\n[Slice]\nCPUQuota=\nMemoryMax=infinity\nMemorySwapMax=infinity\n"
            "TasksMax=33%\n");
}

TEST(SystemdUnits, NamesCarryOnlyTheNumericUid) {
  EXPECT_EQ(sliceName(4000000000u), "user-4000000000.slice");
  uint32_t uid = 0;
  EXPECT_TRUE(parseSliceName("user-1000.slice", uid));
  EXPECT_EQ(uid, 1000u);
  for (const char* bad : {"user-.slice", "user-01.slice", "user-1x.slice", "user-4294967296.slice",
                          "user-1000.service", "system-1.slice", "user--1.slice"}) {
    EXPECT_FALSE(parseSliceName(bad, uid)) << bad;
  }
  EXPECT_EQ(dropInDirNames(5), (std::vector<std::string>{"user-5.slice.d", "user-.slice.d",
                                                         "slice.d"}));
}

TEST(SystemdUnits, SessionNumbersAndVersions) {
  EXPECT_EQ(sessionNumber("3"), 3u);
  EXPECT_EQ(sessionNumber("c2"), (1u << 31) + 2);
  const uint32_t other = sessionNumber("x-y");
  EXPECT_EQ(other >> 30, 3u);
  EXPECT_EQ(sessionNumber("x-y"), other);
  EXPECT_NE(sessionNumber("x-z"), other);
  EXPECT_EQ(sessionNumber("4294967296") >> 30, 3u);  // too big for itself
  EXPECT_EQ(majorVersion("252.22-1~deb12u1"), 252);
  EXPECT_EQ(majorVersion("237"), 237);
  EXPECT_EQ(majorVersion("v252"), -1);
}

// Where a process of uid 1000 runs, from its /proc/PID/cgroup text, on a host
// where the groups in marked (and nothing below them) carry systemd's
// delegation mark; every prefix asked about is recorded.
TEST(SystemdUnits, SpotOfAProcess) {
  using kf::Spot;
  const std::vector<std::string> marked = {
      "/machine.slice/machine-web.scope", "/system.slice/docker.service",
      "/user.slice/user-1001.slice/user@1001.service", "/system.slice/wardctl-tree.scope",
      "/user.slice/user-1000.slice/user@1000.service"};
  // Each case's text is before, then the line "0::PATH".
  struct Case {
    const char* path;
    Spot spot;
    const char* before = "";
  } cases[] = {
      {"/user.slice/user-1000.slice/session-3.scope", Spot::kInside},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/x.service", Spot::kInside},
      {"/user.slice/user-1000.slice/wardctl-1000.scope", Spot::kInside},
      {"/user.slice/user-1000.slice", Spot::kInside},
      // Not the slice of 1000, only one whose name starts alike.
      {"/user.slice/user-10000.slice/session-1.scope", Spot::kOutside},
      {"/", Spot::kOutside},
      {"/init.scope", Spot::kOutside},
      {"/system.slice/php-fpm.service", Spot::kOutside},
      // Another user's slice, even its delegated user manager, is no other
      // manager's tree.
      {"/user.slice/user-1001.slice/user@1001.service/init.scope", Spot::kOutside},
      {"/machine.slice/machine-web.scope/payload/system.slice/a.service", Spot::kElsewhere},
      {"/machine.slice/machine-web.scope", Spot::kElsewhere},
      {"/system.slice/docker.service/a:b", Spot::kElsewhere},
      {"/system.slice/wardctl-tree.scope/ward/1000", Spot::kElsewhere},
      // A host with v1 hierarchies beside the unified one.
      {"/system.slice/docker.service", Spot::kElsewhere, "12:pids:/\n1:name=systemd:/x\n"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.before) + "0::" + c.path + "\n";
    std::vector<std::string> asked;
    const auto delegated = [&](std::string_view prefix) {
      asked.emplace_back(prefix);
      return std::find(marked.begin(), marked.end(), prefix) != marked.end();
    };
    Spot spot = Spot::kInside;
    std::string group;
    ASSERT_EQ(spotInSlices(text, 1000, delegated, spot, group), 0) << text;
    EXPECT_EQ(spot, c.spot) << text;
    EXPECT_EQ(group, c.path) << text;
    // Inside and a user's slice need no look at the marks; the root is never
    // one; a delegated group ends the walk down.
    if (std::string_view(c.path).starts_with("/user.slice/") || c.spot == Spot::kInside) {
      EXPECT_TRUE(asked.empty()) << text;
    }
    for (const std::string& prefix : asked) {
      EXPECT_NE(prefix, "/") << text;
    }
    if (c.spot == Spot::kElsewhere) {
      EXPECT_NE(std::find(marked.begin(), marked.end(), asked.back()), marked.end()) << text;
    }
  }
  // The walk goes from the top down through every prefix.
  std::vector<std::string> asked;
  Spot spot = Spot::kInside;
  std::string group;
  ASSERT_EQ(spotInSlices("0::/a.slice/b.service/c\n", 1000,
                         [&](std::string_view p) { asked.emplace_back(p); return false; }, spot,
                         group),
            0);
  EXPECT_EQ(asked, (std::vector<std::string>{"/a.slice", "/a.slice/b.service",
                                             "/a.slice/b.service/c"}));
  EXPECT_EQ(spot, Spot::kOutside);
  // No unified line: no answer.
  for (const char* bad : {"", "12:pids:/\n", "0:pids:/x\n", "0::relative\n"}) {
    EXPECT_EQ(spotInSlices(bad, 1000, [](std::string_view) { return false; }, spot, group), EIO)
        << bad;
  }
}

}  // namespace
