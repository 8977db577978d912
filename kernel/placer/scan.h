// SPDX-License-Identifier: MIT
// The processes running now, from /proc: one directory entry at a time, so
// that a scan holds no list of them.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kf::placer {

// Whose a process is: its real, effective and saved uids, from the "Uid:"
// line of /proc/PID/status ("Uid:\tREAL\tEFFECTIVE\tSAVED\tFS"), and
// whether any of its threads still has root among its own three (each
// thread has its credentials; a raw setresuid changes only the caller's).
struct Ids {
  uint32_t ruid = 0;
  uint32_t euid = 0;
  uint32_t suid = 0;
  bool rootThread = false;
  bool dead = false;  // a zombie whose last thread has exited: see processDead
  // Root is among them: the process can still go back to being root's.
  bool root() const { return ruid == 0 || euid == 0 || suid == 0 || rootThread; }
};

// The ids of process pid; its threads are read only when it has more than
// one and none of the three is root. ESRCH or ENOENT when it is gone.
int readIds(pid_t pid, Ids& ids);

// True when nothing of process pid runs any more: it is gone, or a zombie
// whose last thread has exited ("State:\tZ" and "Threads:\t1", or 0 once
// it is being reaped, in /proc/PID/status). A leader that exited while other threads of it run is
// not dead: they are the process.
bool processDead(pid_t pid);

class ProcScan {
 public:
  ProcScan() = default;
  ProcScan(const ProcScan&) = delete;
  ProcScan& operator=(const ProcScan&) = delete;
  ~ProcScan();
  // 0 or an errno.
  int open();
  // The next process and its ids; false at the end. A process that exits
  // between the listing and the read of its ids is skipped, and so is a
  // zombie.
  bool next(pid_t& pid, Ids& ids);

 private:
  DIR* dir_ = nullptr;
};

}  // namespace kf::placer
