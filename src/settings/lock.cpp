#include "settings/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

int openLockFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lockFile(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool ownerCanReadAndWrite(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 &&
         (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
}

}  // namespace

Result<DbLock> DbLock::take(const StatePaths& paths, LockKind kind, bool nowait) {
  const std::string path = paths.lock();
  int fd = openLockFile(path, O_RDONLY);
  if (fd < 0) {
    return std::unexpected(systemError("open", path, errno));
  }
  const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (nowait ? LOCK_NB : 0);
  int rc = lockFile(fd, operation);
  int err = errno;
  // Some file systems refuse a lock on a descriptor opened read-only; one more
  // try on a read-write descriptor.
  if (rc != 0 && (err == EIO || err == EBADF) && ownerCanReadAndWrite(path)) {
    ::close(fd);
    fd = openLockFile(path, O_RDWR);
    if (fd < 0) {
      return std::unexpected(systemError("open", path, errno));
    }
    rc = lockFile(fd, operation);
    err = errno;
  }
  if (rc != 0) {
    ::close(fd);
    if (nowait && err == EWOULDBLOCK) {
      return fail("database already locked. Error");
    }
    return std::unexpected(systemError("lock", path, err));
  }
  return DbLock(fd);
}

DbLock::DbLock(DbLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DbLock& DbLock::operator=(DbLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DbLock::~DbLock() { release(); }

void DbLock::release() noexcept {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);  // results ignored: closing drops the lock anyway
    ::close(fd_);
    fd_ = -1;
  }
}
