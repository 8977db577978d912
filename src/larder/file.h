// SPDX-License-Identifier: MIT
// An open file of the engine: an owned descriptor with positioned reads and
// writes whose errors carry the operation, the path and the system's
// description ("write /x/limits.db: no space left on device").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace larder {

// A read-only view of the start of a file, shared with the system's page
// cache: nothing is copied, and a page is read only when touched. Mapping a
// file instead of reading it matters at 100,000 keys: every page of fresh
// memory a process touches costs it a page fault, and faults on a file's
// mapping come sixteen pages at a time and need no zeroing.
//
// Touching a mapped page that the file no longer holds kills the process
// (SIGBUS), so only files that cannot shrink while the view is used may be
// mapped: the engine's files shrink only under the settings' exclusive lock,
// and a rename over them leaves the mapped file as it was.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  [[nodiscard]] std::string_view bytes() const { return {static_cast<const char*>(addr_), size_}; }
  // Gives the process's hold on the whole pages within [offset, offset +
  // length) back to the page cache; touching them again reads them again.
  void release(size_t offset, size_t length) const;

 private:
  friend class File;
  Mapping(void* addr, size_t size) : addr_(addr), size_(size) {}
  void* addr_ = nullptr;
  size_t size_ = 0;
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without syncing

  [[nodiscard]] static Result<File> open(const std::string& path, int flags, mode_t mode);
  // Opens a file of the engine's own, which nobody else may have put in its
  // place: a symbolic link is refused rather than followed, a FIFO or device
  // rather than waited on or read, and a file with a second name (a hard link
  // planted to a file elsewhere) rather than written through; a file owned
  // by another user is refused too.
  [[nodiscard]] static Result<File> openOwn(const std::string& path, int flags, mode_t mode);

  // Takes over fd, an open descriptor, named path in messages.
  [[nodiscard]] static File adopt(int fd, std::string path) {
    return File(fd, std::move(path), false);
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
  [[nodiscard]] static Result<File> openOrCreate(const std::string& path, int flags, mode_t mode);
  File(int fd, std::string path, bool created)
      : fd_(fd), path_(std::move(path)), created_(created) {}
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

// A directory reached once, through checks of its own (the settings' state
// directory): while the anchor lives, every path directly in that directory
// (parentDir(path) == dir, compared as strings) is opened, looked up, renamed,
// removed and synced through the descriptor, so that a directory renamed away
// and replaced by someone else meanwhile is never followed. Paths elsewhere
// are used as they are. Move-only; the destructor drops the anchor and closes
// the descriptor. Anchors are process-wide and not thread-safe.
class DirAnchor {
 public:
  DirAnchor() = default;
  // Takes over fd, an open directory (O_RDONLY: syncDir syncs it).
  DirAnchor(std::string dir, int fd);
  DirAnchor(DirAnchor&& other) noexcept;
  DirAnchor& operator=(DirAnchor&& other) noexcept;
  DirAnchor(const DirAnchor&) = delete;
  DirAnchor& operator=(const DirAnchor&) = delete;
  ~DirAnchor();

  [[nodiscard]] int descriptor() const { return fd_; }

 private:
  void drop() noexcept;
  std::string dir_;
  int fd_ = -1;
};

// Whether this process may access path (faccessat's mode: W_OK and the like).
[[nodiscard]] bool accessible(const std::string& path, int mode);
// Whether path names anything, a dangling link included; only ENOENT is "no".
[[nodiscard]] Result<bool> exists(const std::string& path);
// Renames from over to; a failure names both.
[[nodiscard]] Result<void> renameFile(const std::string& from, const std::string& to);
// Removes path.
[[nodiscard]] Result<void> removeFile(const std::string& path);
// Creates dir and its missing ancestors with mode.
[[nodiscard]] Result<void> makeDirs(const std::string& dir, mode_t mode);
// Flushes a directory's entries (a rename in it) to disk.
[[nodiscard]] Result<void> syncDir(const std::string& dir);
// The directory part of path: "." when it has none.
[[nodiscard]] std::string parentDir(const std::string& path);

// A test seam for what cannot be provoked for real: a power cut and a disk
// that fails a sync. Every change the engine makes to the file system passes
// here: before() may refuse it with an errno (0 lets it happen), after() sees
// it done. Only tests install hooks; they are process-wide and not
// thread-safe.
enum class FileOp { Create, Write, Truncate, Sync, Rename, Remove, SyncDir };
struct FileEvent {
  FileOp op;
  std::string_view path{};    // the file, or the directory of SyncDir
  std::string_view target{};  // Rename: the new name
  uint64_t position = 0;    // Write: where; Truncate: the new length
  std::string_view bytes{};   // Write: what
};
class FileHooks {
 public:
  virtual ~FileHooks() = default;
  virtual int before(const FileEvent& /*event*/) { return 0; }
  virtual void after(const FileEvent& /*event*/) {}
};
// Installs hooks (nullptr removes them); gives the hooks installed before.
FileHooks* setFileHooksForTesting(FileHooks* hooks);

}  // namespace larder
