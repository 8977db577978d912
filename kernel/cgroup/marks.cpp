// SPDX-License-Identifier: MIT
#include "marks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kf {

void Marks::init(std::string run, std::string base) {
  run_ = std::move(run);
  base_ = std::move(base);
  dir_ = Fd();
  kept_ = Fd();
}

int Marks::open(bool create) {
  if (dir_.valid()) {
    return 0;
  }
  Fd run;
  if (const int err = openPath(run_, run); err != 0) {
    return err;
  }
  if (create) {
    if (const int err = makeDir(run.get(), base_.c_str(), 0700); err != 0) {
      return err;
    }
  }
  Fd dir;
  if (const int err = openDir(run.get(), base_.c_str(), dir); err != 0) {
    return err;
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) {
    return errno;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return EPERM;
  }
  dir_ = std::move(dir);
  return 0;
}

namespace {

int openLock(int dir, Fd& lock) {
  lock = Fd(::openat(dir, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  return lock.valid() ? 0 : errno;
}

int takeLock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

int Marks::lock(Fd& lock) {
  if (const int err = open(true); err != 0) {
    return err;
  }
  if (const int err = openLock(dir_.get(), lock); err != 0) {
    return err;
  }
  return takeLock(lock.get());
}

int Marks::lockKept() {
  if (const int err = open(true); err != 0) {
    return err;
  }
  if (!kept_.valid()) {
    if (const int err = openLock(dir_.get(), kept_); err != 0) {
      return err;
    }
  }
  return takeLock(kept_.get());
}

void Marks::unlockKept() { ::flock(kept_.get(), LOCK_UN); }

bool Marks::marked(uint32_t id) const {
  return dir_.valid() &&
         ::faccessat(dir_.get(), idName(id).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

int Marks::mark(uint32_t id, bool own) {
  const std::string name = idName(id);
  if (!own) {
    return ::unlinkat(dir_.get(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  Fd file(::openat(dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.valid() ? 0 : errno;
}

int Marks::ids(std::vector<uint32_t>& out) {
  out.clear();
  const int err = open(false);
  if (err == ENOENT) {
    return 0;  // nothing was ever set since boot
  }
  return err != 0 ? err : listIds(dir_.get(), out);
}

}  // namespace kf
