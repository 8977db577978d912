// SPDX-License-Identifier: MIT
// The kernel's limit files: how a container's four limits are written to and
// read from its group, in the two dialects of the kernel's control groups.
//
//   limit           v1 (one hierarchy per controller)       v2 (one unified group)
//   cpu P percent   cpu.cfs_quota_us P*1000,                 cpu.max "P*1000 100000"
//                   cpu.cfs_period_us 100000
//   pmem            memory.limit_in_bytes                    memory.max
//   swap            memory.memsw.limit_in_bytes (mem+swap)   memory.swap.max
//   nproc           pids.max                                 pids.max
//
// Unlimited is -1 or "max" when written; it reads back as "max", -1 or
// LONG_MAX rounded down to a page. The values are mapped first (mapLimits) so
// that what is written is exactly what the kernel keeps and reads back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../backend.h"
#include "../tree.h"

namespace kf {

enum Controller { kCpu = 0, kMem = 1, kPids = 2 };
// The three controllers, in the order of a v1 facility's hierarchies.
inline constexpr const char* kControllers[3] = {"cpu", "memory", "pids"};

// The kernel counts at most this many tasks (its task limit); pids.max takes
// nothing above it.
inline constexpr int64_t kMaxTasks = 4194304;

// A group's directories, one for each controller; on v2 the three are the
// same unified group.
struct Group {
  Fd dirs[3];
  bool unified = false;
  int at(Controller c) const { return dirs[unified ? 0 : c].get(); }
};

// How control files are read and written. The kernel's control group file
// systems and the stand-in trees of plain files that tests use
// (tests/kernel/stand_in_files.h) differ in one thing only: a stand-in group
// starts without files. Nothing outside this interface knows which of the
// two it works on.
class ControlFiles {
 public:
  virtual ~ControlFiles() = default;
  // The content of file name below dir (a stand-in's missing file is empty).
  virtual int read(int dir, const char* name, std::string& out) const = 0;
  // Writes text to file name below dir in one write.
  virtual int write(int dir, const char* name, std::string_view text) const = 0;
  // Removes the group name below parent.
  virtual int removeGroup(int parent, const char* name) const = 0;
  // Opens file name below dir for many writes of one value each (a group's
  // cgroup.procs kept open); ENOTSUP for a stand-in's, which each write
  // replaces whole.
  virtual int openWriter(int dir, const char* name, Fd& out) const = 0;
};

// The control files of the kernel's control group file systems (a test
// build of the libraries may hand the back end others: Where::files).
std::unique_ptr<ControlFiles> kernelFiles();

// The limits as the kernel can hold them: memory and swap rounded down to
// whole pages, a positive value under one page raised to one page (a limit
// of 0 would kill every process of the group at once, and reads as no
// limit), and a task limit above what the kernel counts is no limit.
Limits mapLimits(const Limits& limits);

class Dialect {
 public:
  virtual ~Dialect() = default;
  // Lets the groups below dir use the three controllers (v2: enables them
  // in cgroup.subtree_control; v1: nothing to do).
  virtual int offerControllers(const ControlFiles& files, int dir) const = 0;
  // Writes mapped limits. A file that already holds its value is not
  // written: each cpu write costs the kernel a walk over every cpu group.
  // 0, an errno, or one of errors.h's refusal codes naming the limit.
  virtual int write(const ControlFiles& files, const Group& group, const Limits& limits) const = 0;
  virtual int read(const ControlFiles& files, const Group& group, Limits& limits) const = 0;
  virtual Usage usage(const ControlFiles& files, const Group& group) const = 0;
};

std::unique_ptr<Dialect> v1Dialect(bool cpuacct);
std::unique_ptr<Dialect> v2Dialect();

}  // namespace kf
