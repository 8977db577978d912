// SPDX-License-Identifier: MIT
#include "larder/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace larder {

File::File(File&& other) noexcept
    : files_(other.files_),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      created_(std::exchange(other.created_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    files_ = other.files_;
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

int openRetrying(const FileSystem& files, const std::string& path, int flags, mode_t mode) {
  const At where = files.at(path);
  int fd;
  do {
    fd = ::openat(where.dirfd, where.name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool accessible(const FileSystem& files, const std::string& path, int mode) {
  if (const int fd = files.anchored(path); fd >= 0) {
    return ::faccessat(fd, ".", mode, 0) == 0;
  }
  const At where = files.at(path);
  return ::faccessat(where.dirfd, where.name.c_str(), mode, 0) == 0;
}

Result<File> File::open(const FileSystem& files, const std::string& path, int flags,
                        mode_t mode) {
  // With O_CREAT, a first try without it tells whether this open makes the
  // file, which is a change of the directory. Another process may make it
  // between the two tries (two first readers of a new database): its file is
  // then opened as it stands.
  const bool mayCreate = (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0;
  for (int attempt = 1;; ++attempt) {
    auto opened = openOrCreate(files, path, flags, mode);
    if (opened || !mayCreate || opened.error().systemErrno != EEXIST || attempt == 100) {
      return opened;
    }
  }
}

Result<File> File::openOrCreate(const FileSystem& files, const std::string& path, int flags,
                                mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0;
  int fd = creating && (flags & O_EXCL) == 0 ? openRetrying(files, path, flags & ~O_CREAT, mode)
                                             : -1;
  int err = fd < 0 ? errno : 0;
  bool created = false;
  if (fd < 0 && (!creating || (flags & O_EXCL) != 0 || err == ENOENT)) {
    if (creating) {
      err = files.create(path, flags, mode, fd);
      created = err == 0;
    } else {
      fd = openRetrying(files, path, flags, mode);
      err = fd < 0 ? errno : 0;
    }
  }
  if (fd < 0) {
    return std::unexpected(systemError("open", path, err));
  }
  return File(files, fd, path, created);
}

Result<File> File::openOwn(const FileSystem& files, const std::string& path, int flags,
                           mode_t mode) {
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting
  // for a writer; it is refused below, and on a regular file the flag changes
  // nothing.
  auto file = open(files, path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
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
  if (const int err = files_->writeAt(*this, bytes, pos); err != 0) {
    return std::unexpected(systemError("write", path_, err));
  }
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
    // End of file ends the read without an error; the caller sees it as a count below size, which
    // Db::Get turns into "EOF".
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// Starts the write-out without waiting for it and ignores failure, so it makes nothing durable;
// sync() is still needed for that. A size of 0 means up to the end of the file.
void File::startWriteback(uint64_t pos, uint64_t size) const {
  (void)::sync_file_range(fd_, static_cast<off_t>(pos), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

Result<Mapping> File::map(size_t size) const {
  // mmap rejects a length of zero, so an empty file gets an empty Mapping.
  if (size == 0) {
    return Mapping();
  }
  // The mapping does not depend on the descriptor and stays valid after the file is closed.
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (addr == MAP_FAILED) {
    return std::unexpected(systemError("map", path_, errno));
  }
  return Mapping(addr, size);
}

// Writes at the descriptor's own file position, unlike writeAt, and does not consult the hooks.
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
  if (const int err = files_->truncate(*this, size); err != 0) {
    return std::unexpected(systemError("truncate", path_, err));
  }
  return {};
}

Result<void> File::sync() const {
  if (const int err = files_->sync(*this); err != 0) {
    return std::unexpected(systemError("sync", path_, err));
  }
  return {};
}

Result<void> File::close() {
  // The descriptor is given up before the close, so neither a second call nor the destructor
  // closes it again, even after an error. EINTR counts as closed: Linux has released the number by
  // then, and a retry could hit a file opened since.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(systemError("close", path_, errno));
  }
  return {};
}

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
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

Result<void> makeDirs(const FileSystem& files, const std::string& dir, mode_t mode) {
  if (files.anchored(dir) >= 0) {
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
    if (auto made = makeDirs(files, parent, mode); !made) {
      return made;
    }
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(systemError("mkdir", dir, errno));
  }
  return {};
}

Result<void> syncDir(const FileSystem& files, const std::string& dir) {
  const int anchored = files.anchored(dir);
  const int fd = anchored >= 0 ? ::fcntl(anchored, F_DUPFD_CLOEXEC, 0)
                               : openRetrying(files, dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    return std::unexpected(systemError("open", dir, errno));
  }
  const int err = files.syncDir(dir, fd);
  ::close(fd);
  if (err != 0) {
    return std::unexpected(systemError("sync", dir, err));
  }
  return {};
}

Result<bool> exists(const FileSystem& files, const std::string& path) {
  const At where = files.at(path);
  struct stat st {};
  if (::fstatat(where.dirfd, where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return std::unexpected(systemError("stat", path, errno));
}

Result<void> renameFile(const FileSystem& files, const std::string& from, const std::string& to) {
  if (const int err = files.rename(from, to); err != 0) {
    return std::unexpected(systemError("rename", from + " " + to, err));
  }
  return {};
}

Result<void> removeFile(const FileSystem& files, const std::string& path) {
  if (const int err = files.remove(path); err != 0) {
    return std::unexpected(systemError("remove", path, err));
  }
  return {};
}

}  // namespace larder
