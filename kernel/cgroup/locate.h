// SPDX-License-Identifier: MIT
// Where a process runs, seen from one container of the control-group back
// end: read from the process's /proc/PID/cgroup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../backend.h"

namespace kf {

// The facility's groups as /proc/PID/cgroup names them: "/TREE/BASE" (the
// administrator's tree, if any, then the base name), tree alone being
// "/TREE" or "" without one.
struct GroupPaths {
  bool unified = false;  // v2: one "0::PATH" line; v1: one line per hierarchy
  std::string tree;
  std::string base;
};

// The spot of a process whose /proc/PID/cgroup is text, seen from container
// uid: inside when every hierarchy holds it in BASE/uid; outside when the
// group that counts its processes (pids on v1) is the root, the tree or one
// of BASE's; elsewhere otherwise (someone else's tree, which the facility
// leaves alone). group is that group's path. EIO when text has no line of
// the hierarchy that counts processes.
int spotOf(std::string_view text, const GroupPaths& paths, uint32_t uid, Spot& spot,
           std::string& group);

// Each hierarchy's path in text (v1: cpu, memory, pids; v2: the one), each
// of plain components only ("." and ".." refused). EIO when one is missing,
// EINVAL when one is not plain.
int pathsOf(std::string_view text, bool unified, std::string (&paths)[3]);

}  // namespace kf
