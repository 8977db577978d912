// SPDX-License-Identifier: MIT
// The CPU time of a group's processes, where the kernel keeps none for the
// group (cgroup v1 with cpuacct in a hierarchy of its own, which the
// facility's groups are not in). A process's time is what /proc/PID/stat
// says of all its threads; a process that exits takes its time with it, so
// these times give CPU in percent over an interval, never a total.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kf::top {

struct TaskTime {
  pid_t pid = 0;
  int64_t usec = 0;  // user and system time so far
};

// The processes of cgroup.procs below dir, with their CPU times read from
// proc (an open /proc), ascending by pid; a process that exited meanwhile
// is left out.
int taskTimes(int dir, int proc, std::vector<TaskTime>& out);

// The user and system time in clock ticks from the text of /proc/PID/stat:
// "PID (COMM) STATE PPID ... UTIME STIME ...", fields 14 and 15; COMM may
// hold spaces and parentheses, so the fields are counted after its last ')'.
bool statTicks(std::string_view text, int64_t& ticks);

// The CPU time the processes of now used since before: a process seen in
// both counts what it gained, one that is new counts all of its time (it
// started in the interval, or was moved in); one that exited is lost.
int64_t gainedUsec(std::span<const TaskTime> before, std::span<const TaskTime> now);

}  // namespace kf::top
