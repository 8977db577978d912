// SPDX-License-Identifier: MIT
// The processes running now, from /proc: one directory entry at a time, so
// that a scan holds no list of them.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>

namespace kf::placer {

// The real and effective uids of process pid, from the "Uid:" line of
// /proc/PID/status ("Uid:\tREAL\tEFFECTIVE\tSAVED\tFS"). ESRCH or ENOENT
// when it is gone.
int readUids(pid_t pid, uint32_t& ruid, uint32_t& euid);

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
  // The next process and its uids; false at the end. A process that exits
  // between the listing and the read of its uids is skipped.
  bool next(pid_t& pid, uint32_t& ruid, uint32_t& euid);

 private:
  DIR* dir_ = nullptr;
};

}  // namespace kf::placer
