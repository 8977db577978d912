// SPDX-License-Identifier: MIT
// The mount table's control-group hierarchies, read from the text of
// /proc/self/mountinfo. Pure: a string in, the mount points out.
#pragma once

#include <string>
#include <string_view>

namespace kf {

struct MountTable {
  // The mount points of the v1 hierarchies holding cpu, memory and pids, in
  // that order ("" when none); the first root mount of each wins.
  std::string v1[3];
  bool cpuacct = false;  // cpuacct shares the cpu hierarchy
  std::string unified;   // the first root mount of the unified hierarchy
};

// mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE
// SOURCE SUPEROPTIONS", one mount a line. A v1 hierarchy names its
// controllers in its super options ("rw,cpu,cpuacct"). Only a mount of a
// hierarchy's root (ROOT "/") counts: a bind mount of one of its groups
// (ROOT "/ward/61001") would put every group below that one.
MountTable parseMountTable(std::string_view table);

}  // namespace kf
