// SPDX-License-Identifier: MIT
// The mount table parser of the kernel facility, on mount tables as text.
#include "kernel/cgroup/mounts.h"

#include <gtest/gtest.h>

namespace {

TEST(MountTable, FindsEachHierarchyByItsRootMountOnly) {
  struct Row {
    const char* what;
    const char* table;
    kf::MountTable want;
  };
  const Row rows[] = {
      {"v1, cpuacct beside cpu",
       "22 1 0:21 / /proc rw - proc proc rw\n"
       "30 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
       "31 25 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "32 25 0:32 / /sys/fs/cgroup/pids rw shared:9 - cgroup cgroup rw,pids\n",
       {{"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/memory", "/sys/fs/cgroup/pids"}, true, ""}},
      // A bind mount of one group listed before the hierarchy's own mount
      // would put every group below that one.
      {"a bind mount of a group first",
       "40 25 0:32 /ward/61001 /home/x/pids rw - cgroup cgroup rw,pids\n"
       "41 25 0:31 /ward/61001 /home/x/mem rw - cgroup cgroup rw,memory\n"
       "32 25 0:32 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,pids\n"
       "31 25 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "30 25 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       {{"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/memory", "/sys/fs/cgroup/pids"}, false, ""}},
      {"the unified hierarchy, a group of it bound first",
       "50 25 0:27 /system.slice /srv/cg rw - cgroup2 cgroup2 rw\n"
       "26 25 0:27 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n",
       {{"", "", ""}, false, "/sys/fs/cgroup"}},
      {"escapes in the mount point and root",
       "26 25 0:27 /\\040x / rw - cgroup2 cgroup2 rw\n"
       "27 25 0:27 / /mnt/a\\040b rw - cgroup2 cgroup2 rw\n",
       {{"", "", ""}, false, "/mnt/a b"}},
      {"short and odd lines", "1 2 3\n- - -\n\n27 25 0:27 / /x rw -\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const kf::MountTable got = kf::parseMountTable(row.table);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(got.v1[c], row.want.v1[c]) << c;
    }
    EXPECT_EQ(got.cpuacct, row.want.cpuacct);
    EXPECT_EQ(got.unified, row.want.unified);
  }
}

}  // namespace
