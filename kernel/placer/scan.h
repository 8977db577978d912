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
