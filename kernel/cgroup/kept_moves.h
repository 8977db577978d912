// SPDX-License-Identifier: MIT
// The cgroup.procs files of the groups processes were moved into, kept open,
// so that a long-lived caller such as the placement daemon moves the next
// process of the same container with one write per hierarchy instead of a
// lookup of every directory and file on the way. A kept group that was
// removed since fails the write (the kernel's ENODEV) and is let go, so that
// the caller makes it again. A stand-in tree's cgroup.procs is a plain file
// replaced whole at each write: nothing of it is kept.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "limit_files.h"
#include "../tree.h"

namespace kf {

class KeptMoves {
 public:
  bool has(uint32_t id) const { return kept_.count(id) != 0; }
  // Moves pid into kept group id: 0 or an errno; -1 when id has nothing
  // kept (never kept, let go, or removed since).
  int move(uint32_t id, pid_t pid);
  // Keeps the cgroup.procs files of group id open for move(). 0, or an
  // errno when they cannot be kept (ENOTSUP: a stand-in's).
  int keep(const ControlFiles& files, uint32_t id, const Group& group);
  void drop(uint32_t id) { kept_.erase(id); }

 private:
  struct Kept {
    Fd procs[3];
    size_t count = 0;
  };
  std::unordered_map<uint32_t, Kept> kept_;
};

}  // namespace kf
