// SPDX-License-Identifier: MIT
// The systemd back end's pure part: limits to drop-ins and properties and
// back, the directives a file sets and which file decides each of a slice,
// session numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "../errors.h"
#include "systemd_dropins.h"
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
static std::ostream& operator<<(std::ostream& out, const Decider& d) {
  return out << int(d.source) << ":" << d.value;
}
static bool operator==(const Decider& a, const Decider& b) {
  return a.source == b.source && (a.source != Source::kOurs || a.value == b.value);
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
    const Wanted read = ownValues(text);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(read[size_t(i)]) << text;
      EXPECT_EQ(*read[size_t(i)], part(row.props, i)) << text;
    }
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

// Of a file not ours only the directive names count, whatever systemd's
// syntax of the value: the administrator's forms, continued lines, sections.
TEST(SystemdUnits, DirectivesAreToldByNameNeverByValue) {
  constexpr unsigned cpu = 1, mem = 2, swap = 4, tasks = 8;
  const std::pair<const char*, unsigned> cases[] = {
      {"[Slice]\nMemoryMax=1.5G\n", mem},
      {"[Slice]\nMemoryMax=300 M\n", mem},
      {"[Slice]\nCPUQuota=333\u2030\n", cpu},
      {"[Slice]\nTasksMax=\\\n  50\n", tasks},
      {"[Slice]\n  MemorySwapMax = 5K \nTasksMax=\n", swap | tasks},
      // What a continued line holds is no section; a key in it counts all
      // the same: in doubt a name counts.
      {"[Slice]\nDescription=a \\\n[Unit]\nMemoryMax=1G\n", mem},
      {"[Slice]\nDescription=a \\\nMemoryMax=1G\n", mem},
      {"[Slice]\nTasksMax=\\", tasks},  // the file ends inside the line
      {"[Slice]\nDescription=a \\\n\nMemoryMax=1G\n", mem},  // an empty line ends it
      {"[Slice]\nDescription=a\\\\\nMemoryMax=1G\n", mem},  // an escaped backslash does not
      {"[Slice]\nDescription=a \\\n# MemoryMax=1G \\\nTasksMax=1\n", tasks},
      // Other sections, comments, other names and cases do not count.
      {"[Unit]\nTasksMax=3\n[Slice]\n# MemoryMax=1\n; CPUQuota=1%\nMemoryHigh=1\ntasksmax=1\n", 0},
      {"MemoryMax=1\n", 0},
      {"[Slice]\nCPUQuota=1%\nMemoryMax=1\nMemorySwapMax=1\nTasksMax=1\n[Unit]\n", 15},
  };
  for (const auto& [text, set] : cases) {
    EXPECT_EQ(directivesSet(text), set) << text;
  }
}

TEST(SystemdUnits, OwnFilesReadBackTheirValues) {
  // Root's file restates what systemd held, exactly as systemd takes it.
  const Props held{{123400, {}}, {kInf, {}}, {0, {}}, {2498, {}}};
  const std::string root = rootDropInText(held);
  EXPECT_EQ(root, "# wardctl: root's logins follow no container\n[Slice]\nCPUQuota=12.34%\n"
                  "MemoryMax=infinity\nMemorySwapMax=0\nTasksMax=2498\n");
  const Wanted back = ownValues(root);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(back[size_t(i)]);
    EXPECT_EQ(*back[size_t(i)], part(held, i));
  }
  EXPECT_TRUE(rootDropInText(Props{}).ends_with(
      "\nCPUQuota=\nMemoryMax=infinity\nMemorySwapMax=infinity\nTasksMax=infinity\n"));
  // A root file of an older version restated other files' text: what this
  // code does not write is no value of ours, a percentage is a scale.
  const Wanted old = ownValues("[Slice]\nCPUQuota=\nMemoryMax=1.5G\nTasksMax=33%\n");
  EXPECT_EQ(old[0], Value{});
  EXPECT_FALSE(old[1]);
  EXPECT_FALSE(old[2]);
  EXPECT_EQ(old[3], (Value{0, 1417339207u}));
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

namespace fs = std::filesystem;

// A stand-in root with three of PID 1's unit directories, most important
// first, as systemd 252 of Debian 12 orders them.
class DropInsTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ward-dropins-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    dropIns_.open(root_, {"/etc/systemd/system.control", "/etc/systemd/system",
                          "/usr/lib/systemd/system"});
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  static Decider ours(uint64_t v) { return {Source::kOurs, {v, {}}}; }

  fs::path root_;
  DropIns dropIns_;
};

TEST_F(DropInsTree, EachDirectiveIsDecidedByTheLastFileThatNamesIt) {
  const Decider other{Source::kOther, {}};
  const Decider shared{Source::kTemplate, {}};
  const Decider none{};
  put("usr/lib/systemd/system/user-.slice.d/10-defaults.conf", "[Slice]\nTasksMax=33%\n");
  ASSERT_EQ(dropIns_.write(kTemplateScope, kTemplateDropIn,
                           dropInText(0, {100, 2147483648, 2147483648, 16})),
            0);
  ASSERT_EQ(dropIns_.write(1000, kOwnDropIn, dropInText(1000, {21, 67108864, 1048576, 5})), 0);
  // The administrator's own, after ours at both levels, and a set-property
  // before ours.
  put("etc/systemd/system/user-1000.slice.d/99-local.conf", "[Slice]\nMemoryMax=1.5G\n");
  put("etc/systemd/system/user-.slice.d/90-local.conf", "[Slice]\nTasksMax=\\\n  50\n");
  put("etc/systemd/system.control/user-1000.slice.d/50-CPUQuota.conf", "[Slice]\nCPUQuota=10%\n");
  // A file of ours hidden by one of its name in a directory that comes first.
  ASSERT_EQ(dropIns_.write(1002, kOwnDropIn, dropInText(1002, {7, 0, 0, 7})), 0);
  put("etc/systemd/system.control/user-1002.slice.d/60-wardctl.conf", "# nothing\n");
  // A unit file of the slice's own, here a mask.
  fs::create_directories(root_ / "etc/systemd/system");
  fs::create_symlink("/dev/null", root_ / "etc/systemd/system/user-1003.slice");

  struct Row {
    uint32_t uid;
    Deciders want;
  } rows[] = {
      {1000, {ours(210000), other, ours(1048576), shared}},
      {1001, {ours(1000000), ours(2147483648), ours(2147483648), shared}},
      {1002, {ours(1000000), ours(2147483648), ours(2147483648), shared}},
  };
  // Asked often, the answers come from listings of the unit directories
  // instead of looks at single names: they must not change.
  for (int pass = 0; pass < 40; ++pass) {
    for (const Row& row : rows) {
      EXPECT_EQ(dropIns_.deciders(row.uid), row.want) << row.uid;
    }
  }
  EXPECT_FALSE(dropIns_.hasUnitFile(1000));
  EXPECT_TRUE(dropIns_.hasUnitFile(1003));
  EXPECT_TRUE(dropIns_.hasOwn(1000) && dropIns_.hasOwn(1002) && !dropIns_.hasOwn(1001));

  // Without container 0 a follower's directives are the distribution's or
  // nobody's, and a container's own dir goes with its last file of ours.
  ASSERT_EQ(dropIns_.write(kTemplateScope, kTemplateDropIn, std::nullopt), 0);
  EXPECT_EQ(dropIns_.deciders(1001), (Deciders{none, none, none, shared}));
  ASSERT_EQ(dropIns_.write(1002, kOwnDropIn, std::nullopt), 0);
  EXPECT_FALSE(fs::exists(root_ / "etc/systemd/system/user-1002.slice.d"));
  std::vector<uint32_t> ids;
  ASSERT_EQ(dropIns_.ownIds(ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1000}));
}

TEST_F(DropInsTree, AFileThatCannotBeWrittenLeavesNoDirectoryOfOurs) {
  ASSERT_EQ(dropIns_.write(1000, kOwnDropIn, dropInText(1000, {1, 1, 1, 1})), 0);
  // A full file system, as a file size limit gives it.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int made = dropIns_.write(2000, kOwnDropIn, dropInText(2000, {1, 1, 1, 1}));
  const int kept = dropIns_.write(1000, kOwnDropIn, dropInText(1000, {2, 2, 2, 2}));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(made, kf::kErrDropIn);
  EXPECT_EQ(kept, kf::kErrDropIn);
  EXPECT_FALSE(fs::exists(root_ / "etc/systemd/system/user-2000.slice.d"));
  std::string text;
  ASSERT_EQ(dropIns_.read(1000, kOwnDropIn, text), 0);
  EXPECT_EQ(text, dropInText(1000, {1, 1, 1, 1}));  // the old file, whole
  EXPECT_EQ(dropIns_.takeNewDirs(), (std::vector<int64_t>{1000}));
}

}  // namespace
