// SPDX-License-Identifier: MIT
#include "larder/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "larder/file.h"

namespace larder {

// The open databases go with the file system: their files close unsynced,
// as a Db's do when it is dropped without Close.
FileSystem::~FileSystem() = default;

At FileSystem::at(const std::string& path) const {
  // Most runs anchor nothing, and a path without a slash lies in the working
  // directory: neither needs a look at the table.
  if (!anchors_.empty() && path.find('/') != std::string::npos) {
    if (const int fd = anchored(parentDir(path)); fd >= 0) {
      return {fd, path.substr(path.find_last_of('/') + 1)};
    }
  }
  return {AT_FDCWD, path};
}

int FileSystem::anchored(const std::string& dir) const {
  for (const Anchor& anchor : anchors_) {
    if (anchor.dir == dir) {
      return anchor.fd;
    }
  }
  return -1;
}

int FileSystem::create(const std::string& path, int flags, mode_t mode, int& fd) const {
  const At where = at(path);
  do {
    fd = ::openat(where.dirfd, where.name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int FileSystem::writeAt(const File& file, std::string_view bytes, uint64_t pos) const {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(file.descriptor(), bytes.data(), bytes.size(), static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
  }
  return 0;
}

int FileSystem::truncate(const File& file, uint64_t size) const {
  return ::ftruncate(file.descriptor(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int FileSystem::sync(const File& file) const {
  return ::fsync(file.descriptor()) == 0 ? 0 : errno;
}

int FileSystem::rename(const std::string& from, const std::string& to) const {
  const At source = at(from);
  const At target = at(to);
  return ::renameat(source.dirfd, source.name.c_str(), target.dirfd, target.name.c_str()) == 0
             ? 0
             : errno;
}

int FileSystem::remove(const std::string& path) const {
  const At where = at(path);
  return ::unlinkat(where.dirfd, where.name.c_str(), 0) == 0 ? 0 : errno;
}

int FileSystem::syncDir(const std::string& /*dir*/, int fd) const {
  return ::fsync(fd) == 0 ? 0 : errno;
}

const FileSystem& plainFileSystem() {
  static const FileSystem plain;
  return plain;
}

}  // namespace larder
