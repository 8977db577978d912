// SPDX-License-Identifier: MIT
// Apart from test_files, which tests that do not link the engine (the
// end-to-end ones) use too.
#include "watched_files.h"

#include <cerrno>

namespace testfiles {

template <class Change>
int WatchedFileSystem::watch(const FileEvent& event, Change change) const {
  int err = before(event);
  if (err == 0) {
    err = change();
  }
  if (err == 0) {
    after(event);
  }
  return err;
}

int WatchedFileSystem::create(const std::string& path, int flags, mode_t mode, int& fd) const {
  return watch({.op = FileOp::Create, .path = path},
               [&] { return FileSystem::create(path, flags, mode, fd); });
}

int WatchedFileSystem::writeAt(const larder::File& file, std::string_view bytes,
                               uint64_t pos) const {
  return watch({.op = FileOp::Write, .path = file.path(), .position = pos, .bytes = bytes},
               [&] { return FileSystem::writeAt(file, bytes, pos); });
}

int WatchedFileSystem::truncate(const larder::File& file, uint64_t size) const {
  return watch({.op = FileOp::Truncate, .path = file.path(), .position = size},
               [&] { return FileSystem::truncate(file, size); });
}

int WatchedFileSystem::sync(const larder::File& file) const {
  return watch({.op = FileOp::Sync, .path = file.path()},
               [&] { return FileSystem::sync(file); });
}

int WatchedFileSystem::rename(const std::string& from, const std::string& to) const {
  return watch({.op = FileOp::Rename, .path = from, .target = to},
               [&] { return FileSystem::rename(from, to); });
}

int WatchedFileSystem::remove(const std::string& path) const {
  return watch({.op = FileOp::Remove, .path = path}, [&] { return FileSystem::remove(path); });
}

int WatchedFileSystem::syncDir(const std::string& dir, int fd) const {
  return watch({.op = FileOp::SyncDir, .path = dir}, [&] { return FileSystem::syncDir(dir, fd); });
}

int RefuseFileOp::before(const FileEvent& event) const {
  return event.op == op_ && event.path == path_ ? EIO : 0;
}

}  // namespace testfiles
