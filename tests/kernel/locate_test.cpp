// SPDX-License-Identifier: MIT
// Where a process runs, told from /proc/PID/cgroup as text: the placement
// daemon moves what is outside, and leaves alone what is elsewhere.
#include "kernel/cgroup/locate.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr const char* kV1Inside =
    "12:pids:/ward/61001\n"
    "5:memory:/ward/61001\n"
    "3:cpu,cpuacct:/ward/61001\n"
    "1:name=systemd:/user.slice\n";

TEST(Locate, TellsInsideOutsideAndElsewhere) {
  const kf::GroupPaths v1{false, "", "/ward"};
  const kf::GroupPaths v1Tree{false, "/hosting", "/hosting/ward"};
  const kf::GroupPaths v2{true, "/system.slice/w.service", "/system.slice/w.service/ward"};
  struct Row {
    const char* what;
    kf::GroupPaths paths;
    const char* text;
    kf::Spot want;
    const char* group;
  };
  const Row rows[] = {
      {"v1, every hierarchy in the container", v1, kV1Inside, kf::Spot::kInside, "/ward/61001"},
      {"v1, the root groups", v1, "12:pids:/\n5:memory:/\n3:cpu,cpuacct:/\n", kf::Spot::kOutside, "/"},
      {"v1, one hierarchy left behind", v1, "12:pids:/ward/61001\n5:memory:/\n3:cpu,cpuacct:/ward/61001\n",
       kf::Spot::kOutside, "/ward/61001"},
      {"v1, another container of the facility", v1,
       "12:pids:/ward/61002\n5:memory:/ward/61002\n3:cpu:/ward/61002\n", kf::Spot::kOutside, "/ward/61002"},
      {"v1, the hierarchy that counts processes decides", v1,
       "12:pids:/lxc/c1\n5:memory:/\n3:cpu:/\n", kf::Spot::kElsewhere, "/lxc/c1"},
      {"v1, a line missing is not inside", v1, "12:pids:/ward/61001\n5:memory:/ward/61001\n",
       kf::Spot::kOutside, "/ward/61001"},
      {"a name with ':' and a base of the same prefix", v1,
       "12:pids:/ward2/a:b\n5:memory:/ward2/a:b\n3:cpu:/ward2/a:b\n", kf::Spot::kElsewhere, "/ward2/a:b"},
      {"the administrator's tree", v1Tree, "12:pids:/hosting\n5:memory:/\n3:cpu:/\n", kf::Spot::kOutside,
       "/hosting"},
      {"inside below the tree", v1Tree,
       "12:pids:/hosting/ward/61001\n5:memory:/hosting/ward/61001\n3:cpu:/hosting/ward/61001\n",
       kf::Spot::kInside, "/hosting/ward/61001"},
      {"v2, inside", v2, "0::/system.slice/w.service/ward/61001\n", kf::Spot::kInside,
       "/system.slice/w.service/ward/61001"},
      {"v2, a login's scope is someone else's", v2, "0::/user.slice/user-61001.slice/session-3.scope\n",
       kf::Spot::kElsewhere, "/user.slice/user-61001.slice/session-3.scope"},
      {"v2, v1's lines are not v2's", v2, "0::/\n12:pids:/system.slice/w.service/ward/61001\n",
       kf::Spot::kOutside, "/"},
  };
  for (const Row& row : rows) {
    kf::Spot spot = kf::Spot::kElsewhere;
    std::string group;
    ASSERT_EQ(kf::spotOf(row.text, row.paths, 61001, spot, group), 0) << row.what;
    EXPECT_EQ(spot, row.want) << row.what;
    EXPECT_EQ(group, row.group) << row.what;
  }
}

TEST(Locate, WithoutTheLineThatCountsProcessesIsAnError) {
  kf::Spot spot;
  std::string group;
  EXPECT_EQ(kf::spotOf("5:memory:/\n3:cpu:/\n", kf::GroupPaths{false, "", "/ward"}, 1, spot, group), EIO);
  EXPECT_EQ(kf::spotOf("12:pids:/\n", kf::GroupPaths{true, "", "/ward"}, 1, spot, group), EIO);
  EXPECT_EQ(kf::spotOf("", kf::GroupPaths{false, "", "/ward"}, 1, spot, group), EIO);
}

// The way back of a process that becomes root's again: each hierarchy's
// own group of then, never a path that climbs.
TEST(Locate, PathsOfEachHierarchy) {
  std::string paths[3];
  ASSERT_EQ(kf::pathsOf("12:pids:/\n5:memory:/api/c1\n3:cpu,cpuacct:/a:b\n1:name=systemd:/x\n", false,
                        paths),
            0);
  EXPECT_EQ(paths[0], "/a:b");
  EXPECT_EQ(paths[1], "/api/c1");
  EXPECT_EQ(paths[2], "/");
  ASSERT_EQ(kf::pathsOf("0::/system.slice/a.service\n", true, paths), 0);
  EXPECT_EQ(paths[0], "/system.slice/a.service");
  EXPECT_EQ(kf::pathsOf("12:pids:/\n3:cpu:/\n", false, paths), EIO);
  EXPECT_EQ(kf::pathsOf("12:pids:/../x\n5:memory:/\n3:cpu:/\n", false, paths), EINVAL);
  EXPECT_EQ(kf::pathsOf("0::/a/./b\n", true, paths), EINVAL);
}

}  // namespace
