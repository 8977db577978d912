// SPDX-License-Identifier: MIT
// The few operations the two halves of placement share: placement.cpp
// (moves, names, where a process runs) and scope_start.cpp (starting scopes
// with PID 1, following their jobs and their units' stops).
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../text.h"

namespace kf::sd {

// At most this many scopes' files are kept open; when full, all are let go
// and kept again as they are used.
inline constexpr size_t kMaxKept = 256;

inline uint64_t monotonicNow() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// cgroup.procs takes one decimal pid per write.
inline int writePid(int fd, pid_t pid) {
  const std::string text = decimal(pid);
  ssize_t wrote;
  do {
    wrote = ::write(fd, text.data(), text.size());
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) {
    return errno;
  }
  return static_cast<size_t>(wrote) == text.size() ? 0 : EIO;
}

inline bool processGone(const std::string& root, pid_t pid) {
  return ::access((root + "/proc/" + decimal(pid)).c_str(), F_OK) != 0 && errno == ENOENT;
}

}  // namespace kf::sd
