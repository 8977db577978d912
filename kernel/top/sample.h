// SPDX-License-Identifier: MIT
// The sample of one group: the limits it holds, read back as the facility
// reads them (`climits`), and the kernel's counters, read straight from the
// group's files. A group that vanishes while it is read (its user logged
// out, its container was removed) is told apart from a file it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "../backend.h"
#include "../cgroup/limit_files.h"
#include "counters.h"
#include "task_cpu.h"

namespace kf::top {

// How the groups of one back end are laid out.
struct Layout {
  bool unified = false;  // v2: one group; v1: one group per controller
  bool cpuacct = false;  // v1: cpuacct shares the cpu hierarchy
  const Dialect* dialect = nullptr;
  const ControlFiles* files = nullptr;
};

struct Reading {
  uint32_t uid = 0;
  bool own = false;               // a container of its own, not a follower of container 0
  std::optional<Limits> limits;   // 0 unlimited; absent when there was nothing to read
  Counters counters;
  // v1 without cpuacct in the cpu hierarchy: the CPU time of the group's
  // live processes stands in for the group's own, for CPU in percent.
  std::optional<std::vector<TaskTime>> tasks;
};

// What a sample reads of each group. A sample that only serves as the start
// of an interval needs the counters that rates are made of, not what is in
// use now or the limits; a sample that shows no CPU in percent needs no
// process's time.
struct Want {
  bool gauges = true;   // memory, swap, tasks and the limits
  bool taskCpu = true;  // the processes' CPU time, where the group keeps none
  bool faults = true;   // the fault counters
};

// The hierarchies a v1 sample with want reads, a bit (1 << c) for each
// Controller c; the pids one always, for it tells whether a group vanished.
// A sample that only starts an interval reads the processes' CPU time
// alone: two directories fewer to open for every group.
unsigned hierarchiesFor(const Want& want, const Layout& layout);

// /proc, opened once for the process at the first call: a thread with a
// descriptor table of its own must not be the first.
int procDir();

// Reads group into out (uid and own are the caller's), whose directories
// hold at least those of hierarchiesFor(want). 0, or ENOENT when
// the group vanished meanwhile.
int readGroup(const Group& group, const Layout& layout, const Want& want, Reading& out);

}  // namespace kf::top
