// SPDX-License-Identifier: MIT
#include "settings/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "settings/state_dir.h"

namespace {

int lockFile(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool ownerCanReadAndWrite(const larder::File& file) {
  struct stat st {};
  return ::fstat(file.descriptor(), &st) == 0 &&
         (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
}

}  // namespace

Result<DbLock> DbLock::take(const StatePaths& paths, LockKind kind, bool nowait) {
  const std::string path = paths.lock();
  auto anchor = openStateDir(paths.files(), paths.dir);
  if (!anchor) {
    // A missing directory is reported as the open of the lock file in it.
    if (anchor.error().systemErrno == ENOENT) {
      return std::unexpected(systemError("open", path, ENOENT));
    }
    return passOn(anchor);
  }
  auto file = larder::File::openOwn(paths.files(), path, O_RDONLY | O_CREAT, 0600);
  if (!file && kind == LockKind::Shared && file.error().systemErrno == EROFS) {
    return DbLock(std::move(*anchor), larder::File());
  }
  if (!file) {
    return passOn(file);
  }
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (nowait ? LOCK_NB : 0);
  int rc = lockFile(file->descriptor(), operation);
  int err = errno;
  // Some file systems refuse a lock on a descriptor opened read-only; one more
  // try on a read-write descriptor.
  if (rc != 0 && (err == EIO || err == EBADF) && ownerCanReadAndWrite(*file)) {
    file = larder::File::openOwn(paths.files(), path, O_RDWR | O_CREAT, 0600);
    if (!file) {
      return passOn(file);
    }
    rc = lockFile(file->descriptor(), operation);
    err = errno;
  }
  if (rc != 0) {
    if (nowait && err == EWOULDBLOCK) {
      return fail("database already locked. Error", ErrorCode::LockHeld);
    }
    return std::unexpected(systemError("lock", path, err));
  }
  return DbLock(std::move(*anchor), std::move(*file));
}

DbLock::DbLock(DbLock&& other) noexcept
    : anchor_(std::move(other.anchor_)), file_(std::move(other.file_)) {}

DbLock& DbLock::operator=(DbLock&& other) noexcept {
  if (this != &other) {
    release();
    anchor_ = std::move(other.anchor_);
    file_ = std::move(other.file_);
  }
  return *this;
}

DbLock::~DbLock() { release(); }

void DbLock::release() noexcept {
  if (file_.isOpen()) {
    ::flock(file_.descriptor(), LOCK_UN);  // results ignored: closing drops the lock anyway
    (void)file_.close();
  }
  anchor_ = larder::DirAnchor();
}
