// SPDX-License-Identifier: MIT
#include "larder/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "larder/dir_anchor.h"
#include "larder/file_hooks.h"

namespace larder {

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      created_(std::exchange(other.created_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    created_ = std::exchange(other.created_, false);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

namespace {

// Where a path is resolved: a descriptor and a name relative to it.
struct At {
  int dirfd = AT_FDCWD;
  std::string name;
};

At at(const std::string& path) {
  if (anyAnchored() && path.find('/') != std::string::npos) {
    if (const int fd = anchoredDescriptor(parentDir(path)); fd >= 0) {
      return {fd, path.substr(path.find_last_of('/') + 1)};
    }
  }
  return {AT_FDCWD, path};
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
  const At where = at(path);
  int fd;
  do {
    fd = ::openat(where.dirfd, where.name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool accessible(const std::string& path, int mode) {
  if (const int fd = anchoredDescriptor(path); fd >= 0) {
    return ::faccessat(fd, ".", mode, 0) == 0;
  }
  const At where = at(path);
  return ::faccessat(where.dirfd, where.name.c_str(), mode, 0) == 0;
}

Result<File> File::open(const std::string& path, int flags, mode_t mode) {
  // With O_CREAT, a first try without it tells whether this open makes the
  // file, which is a change of the directory. Another process may make it
  // between the two tries (two first readers of a new database): its file is
  // then opened as it stands.
  const bool mayCreate = (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0;
  for (int attempt = 1;; ++attempt) {
    auto opened = openOrCreate(path, flags, mode);
    if (opened || !mayCreate || opened.error().systemErrno != EEXIST || attempt == 100) {
      return opened;
    }
  }
}

Result<File> File::openOrCreate(const std::string& path, int flags, mode_t mode) {
  int fd = (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0
               ? openRetrying(path, flags & ~O_CREAT, mode)
               : -1;
  bool created = false;
  if (fd < 0 && ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0 || errno == ENOENT)) {
    const FileEvent event{.op = FileOp::Create, .path = path};
    if ((flags & O_CREAT) != 0) {
      if (const int err = refusal(event); err != 0) {
        return std::unexpected(systemError("open", path, err));
      }
    }
    fd = openRetrying(path, (flags & O_CREAT) != 0 ? flags | O_EXCL : flags, mode);
    created = fd >= 0 && (flags & O_CREAT) != 0;
    if (created) {
      done(event);
    }
  }
  if (fd < 0) {
    return std::unexpected(systemError("open", path, errno));
  }
  return File(fd, path, created);
}

Result<File> File::openOwn(const std::string& path, int flags, mode_t mode) {
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting
  // for a writer; it is refused below, and on a regular file the flag changes
  // nothing.
  auto file = open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!file) {
    if (file.error().systemErrno == ELOOP) {
      return fail(format("open %s: is a symbolic link", path.c_str()));
    }
    return file;
  }
  struct stat st {};
  if (::fstat(file->fd_, &st) != 0) {
    return std::unexpected(systemError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(format("open %s: not a regular file", path.c_str()));
  }
  // Another user's file in the engine's place was put there by them.
  if (st.st_uid != ::geteuid()) {
    return fail(format("open %s: owned by uid %ju, not by uid %ju", path.c_str(),
                       static_cast<uintmax_t>(st.st_uid), static_cast<uintmax_t>(::geteuid())));
  }
  if (st.st_nlink != 1) {
    return fail(format("open %s: has %ju names, expected one", path.c_str(),
                       static_cast<uintmax_t>(st.st_nlink)));
  }
  return file;
}

Result<uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(systemError("stat", path_, errno));
  }
  return static_cast<uint64_t>(st.st_size);
}

Result<void> File::writeAt(std::string_view bytes, uint64_t pos) const {
  const FileEvent event{.op = FileOp::Write, .path = path_, .position = pos, .bytes = bytes};
  if (const int err = refusal(event); err != 0) {
    return std::unexpected(systemError("write", path_, err));
  }
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(systemError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
  }
  done(event);
  return {};
}

Result<size_t> File::readAt(char* buffer, size_t size, uint64_t pos) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(systemError("read", path_, errno));
    }
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

void File::startWriteback(uint64_t pos, uint64_t size) const {
  (void)::sync_file_range(fd_, static_cast<off_t>(pos), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

Result<Mapping> File::map(size_t size) const {
  if (size == 0) {
    return Mapping();
  }
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (addr == MAP_FAILED) {
    return std::unexpected(systemError("map", path_, errno));
  }
  return Mapping(addr, size);
}

Result<void> File::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(systemError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> File::truncate(uint64_t size) const {
  const FileEvent event{.op = FileOp::Truncate, .path = path_, .position = size};
  if (const int err = refusal(event); err != 0) {
    return std::unexpected(systemError("truncate", path_, err));
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return std::unexpected(systemError("truncate", path_, errno));
  }
  done(event);
  return {};
}

Result<void> File::sync() const {
  const FileEvent event{.op = FileOp::Sync, .path = path_};
  if (const int err = refusal(event); err != 0) {
    return std::unexpected(systemError("sync", path_, err));
  }
  if (::fsync(fd_) != 0) {
    return std::unexpected(systemError("sync", path_, errno));
  }
  done(event);
  return {};
}

Result<void> File::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(systemError("close", path_, errno));
  }
  return {};
}

std::string parentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

Result<void> makeDirs(const std::string& dir, mode_t mode) {
  if (anchoredDescriptor(dir) >= 0) {
    return {};  // reached and checked already
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(systemError("mkdir", dir, ENOTDIR));
    }
    return {};
  }
  const std::string parent = parentDir(dir);
  if (parent != dir && parent != ".") {
    if (auto made = makeDirs(parent, mode); !made) {
      return made;
    }
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(systemError("mkdir", dir, errno));
  }
  return {};
}

Result<void> syncDir(const std::string& dir) {
  const FileEvent event{.op = FileOp::SyncDir, .path = dir};
  if (const int err = refusal(event); err != 0) {
    return std::unexpected(systemError("sync", dir, err));
  }
  const int anchored = anchoredDescriptor(dir);
  const int fd = anchored >= 0 ? ::fcntl(anchored, F_DUPFD_CLOEXEC, 0)
                               : openRetrying(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    return std::unexpected(systemError("open", dir, errno));
  }
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) {
    return std::unexpected(systemError("sync", dir, err));
  }
  done(event);
  return {};
}

Result<bool> exists(const std::string& path) {
  const At where = at(path);
  struct stat st {};
  if (::fstatat(where.dirfd, where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return std::unexpected(systemError("stat", path, errno));
}

Result<void> renameFile(const std::string& from, const std::string& to) {
  const FileEvent event{.op = FileOp::Rename, .path = from, .target = to};
  int err = refusal(event);
  const At source = at(from);
  const At target = at(to);
  if (err == 0 &&
      ::renameat(source.dirfd, source.name.c_str(), target.dirfd, target.name.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    return std::unexpected(systemError("rename", from + " " + to, err));
  }
  done(event);
  return {};
}

Result<void> removeFile(const std::string& path) {
  const FileEvent event{.op = FileOp::Remove, .path = path};
  int err = refusal(event);
  const At where = at(path);
  if (err == 0 && ::unlinkat(where.dirfd, where.name.c_str(), 0) != 0) {
    err = errno;
  }
  if (err != 0) {
    return std::unexpected(systemError("remove", path, err));
  }
  done(event);
  return {};
}

}  // namespace larder
