// SPDX-License-Identifier: MIT
// An open file of the engine: an owned descriptor with positioned reads and
// writes whose errors carry the operation, the path and the system's
// description ("write /x/limits.db: no space left on device"), and the
// operations on paths. A file belongs to the file system it was opened on
// (file_system.h), which makes its changes and must outlive it; paths are
// resolved there, through the descriptor of an anchored directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "larder/file_system.h"
#include "larder/mapping.h"

namespace larder {

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without syncing

  [[nodiscard]] static Result<File> open(const FileSystem& files, const std::string& path,
                                         int flags, mode_t mode);
  // Opens a file of the engine's own, which nobody else may have put in its
  // place: a symbolic link is refused rather than followed, a FIFO or device
  // rather than waited on or read, and a file with a second name (a hard link
  // planted to a file elsewhere) rather than written through; a file owned
  // by another user is refused too.
  [[nodiscard]] static Result<File> openOwn(const FileSystem& files, const std::string& path,
                                            int flags, mode_t mode);
  // A file outside the engine's own (an export or an import file), on the
  // plain file system.
  [[nodiscard]] static Result<File> open(const std::string& path, int flags, mode_t mode) {
    return open(plainFileSystem(), path, flags, mode);
  }

  // Takes over fd, an open descriptor outside the engine's files, named path
  // in messages.
  [[nodiscard]] static File adopt(int fd, std::string path) {
    return File(plainFileSystem(), fd, std::move(path), false);
  }

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  // Whether open made the file (O_CREAT on a missing path).
  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // The descriptor, for calls this class does not wrap (flock); -1 when closed.
  [[nodiscard]] int descriptor() const { return fd_; }

  // The length of the file, as fstat reports it.
  [[nodiscard]] Result<uint64_t> size() const;
  // Writes all of bytes at pos.
  [[nodiscard]] Result<void> writeAt(std::string_view bytes, uint64_t pos) const;
  // Reads up to size bytes at pos into buffer; fewer only at the end of the file.
  [[nodiscard]] Result<size_t> readAt(char* buffer, size_t size, uint64_t pos) const;
  // The first size bytes of the file, which must hold them; an empty view
  // for 0.
  [[nodiscard]] Result<Mapping> map(size_t size) const;
  // Writes all of bytes where the file stands, so that pipes work too.
  [[nodiscard]] Result<void> write(std::string_view bytes) const;
  [[nodiscard]] Result<void> truncate(uint64_t size) const;
  [[nodiscard]] Result<void> sync() const;
  // Starts writing the given bytes to disk without waiting for them: a
  // writer of megabytes calls it as it goes, so that its sync at the end
  // finds most of them written. Only a hint; durability still needs sync.
  void startWriteback(uint64_t pos, uint64_t size) const;
  // Closes the descriptor; it is gone whatever the result.
  [[nodiscard]] Result<void> close();

 private:
  // One try of open: EEXIST when another process made the file between
  // the look and the creation.
  [[nodiscard]] static Result<File> openOrCreate(const FileSystem& files,
                                                 const std::string& path, int flags, mode_t mode);
  File(const FileSystem& files, int fd, std::string path, bool created)
      : files_(&files), fd_(fd), path_(std::move(path)), created_(created) {}
  const FileSystem* files_ = nullptr;
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

// The operations on paths, on the file system files. Without it, on the plain
// one (files outside the engine's own).
//
// Whether this process may access path (faccessat's mode: W_OK and the like).
[[nodiscard]] bool accessible(const FileSystem& files, const std::string& path, int mode);
// Whether path names anything, a dangling link included; only ENOENT is "no".
[[nodiscard]] Result<bool> exists(const FileSystem& files, const std::string& path);
// Renames from over to; a failure names both.
[[nodiscard]] Result<void> renameFile(const FileSystem& files, const std::string& from,
                                      const std::string& to);
[[nodiscard]] inline Result<void> renameFile(const std::string& from, const std::string& to) {
  return renameFile(plainFileSystem(), from, to);
}
// Removes path.
[[nodiscard]] Result<void> removeFile(const FileSystem& files, const std::string& path);
[[nodiscard]] inline Result<void> removeFile(const std::string& path) {
  return removeFile(plainFileSystem(), path);
}
// Creates dir and its missing ancestors with mode.
[[nodiscard]] Result<void> makeDirs(const FileSystem& files, const std::string& dir, mode_t mode);
// Flushes a directory's entries (a rename in it) to disk.
[[nodiscard]] Result<void> syncDir(const FileSystem& files, const std::string& dir);
[[nodiscard]] inline Result<void> syncDir(const std::string& dir) {
  return syncDir(plainFileSystem(), dir);
}
// The directory part of path: "." when it has none.
[[nodiscard]] std::string parentDir(const std::string& path);

}  // namespace larder
