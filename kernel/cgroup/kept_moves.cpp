// SPDX-License-Identifier: MIT
#include "kept_moves.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "../text.h"

namespace kf {

namespace {

// At most this many groups are kept (three descriptors each on v1, well
// under the default limit of 1024 open files); when full, all are let go
// and kept again as they are used.
constexpr size_t kMaxKept = 256;

// cgroup.procs takes one decimal pid per write; the offset does not matter
// to the kernel, and pwrite leaves the file's own alone.
int writePid(int fd, const std::string& text) {
  ssize_t wrote;
  do {
    wrote = ::pwrite(fd, text.data(), text.size(), 0);
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) {
    return errno;
  }
  return static_cast<size_t>(wrote) == text.size() ? 0 : EIO;
}

}  // namespace

// cgroup.procs moves the whole process; v1's tasks would move one thread.
int KeptMoves::move(uint32_t id, pid_t pid) {
  const auto found = kept_.find(id);
  if (found == kept_.end()) {
    return -1;
  }
  const std::string text = decimal(pid);
  for (size_t i = 0; i < found->second.count; ++i) {
    if (const int err = writePid(found->second.procs[i].get(), text); err != 0) {
      if (err == ENODEV) {
        kept_.erase(found);
        return -1;
      }
      return err;
    }
  }
  return 0;
}

int KeptMoves::keep(const ControlFiles& files, uint32_t id, const Group& group) {
  Kept kept;
  kept.count = group.unified ? 1 : 3;
  for (size_t i = 0; i < kept.count; ++i) {
    if (const int err = files.openWriter(group.dirs[i].get(), "cgroup.procs", kept.procs[i]); err != 0) {
      return err;
    }
  }
  if (kept_.size() >= kMaxKept) {
    kept_.clear();
  }
  kept_[id] = std::move(kept);
  return 0;
}

}  // namespace kf
