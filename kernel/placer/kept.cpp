// SPDX-License-Identifier: MIT
// place()'s kept groups: the control-group back end keeps cgroup.procs of
// each group it moved a process into open, so that the next process of the
// same uid costs one write per hierarchy instead of a lookup of every
// directory and file on the way.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "../facility.h"
#include "../text.h"

namespace kf {

namespace {

// At most this many groups are kept (three descriptors each on v1); when
// full, all are let go and kept again as they are used.
constexpr size_t kMaxKept = 256;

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

// The group's kept files, under the lock that place() holds for a new group
// (a change of container 0 or a remove() never meets a half-done move).
// -1 when uid has none kept, else what the move gave; a kept group that was
// removed since (ENODEV) is dropped and -1
// returned, so that place() makes it again.
int Facility::placeKept(uint32_t uid, pid_t pid) {
  const auto found = kept_.find(uid);
  if (found == kept_.end() || !keptLock_.valid()) {
    return -1;
  }
  while (::flock(keptLock_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  const std::string text = decimal(pid);
  int err = 0;
  for (size_t i = 0; i < hierarchies_.size() && err == 0; ++i) {
    err = writePid(found->second.procs[i].get(), text);
  }
  ::flock(keptLock_.get(), LOCK_UN);
  if (err == ENODEV) {
    kept_.erase(found);
    return -1;
  }
  return err;
}

// place()'s last step, with the lock held: opens the group's cgroup.procs
// files, moves pid with them and keeps them. cgroup.procs moves the whole
// process; v1's tasks would move one thread.
int Facility::keepAndPlace(uint32_t uid, const Group& group, pid_t pid) {
  const std::string text = decimal(pid);
  if (!root_.empty()) {
    // A stand-in tree's cgroup.procs is a plain file, written whole.
    for (size_t i = 0; i < hierarchies_.size(); ++i) {
      if (const int err = write(group.dirs[i].get(), "cgroup.procs", text); err != 0) {
        return err;
      }
    }
    return 0;
  }
  Kept kept;
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    kept.procs[i] = Fd(::openat(group.dirs[i].get(), "cgroup.procs", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!kept.procs[i].valid()) {
      return errno;
    }
  }
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    if (const int err = writePid(kept.procs[i].get(), text); err != 0) {
      return err;
    }
  }
  if (!keptLock_.valid()) {
    keptLock_ = Fd(::openat(run_.get(), "lock", O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  }
  if (kept_.size() >= kMaxKept) {
    kept_.clear();
  }
  kept_[uid] = std::move(kept);
  return 0;
}

}  // namespace kf
