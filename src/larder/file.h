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

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without syncing

  [[nodiscard]] static Result<File> open(const std::string& path, int flags, mode_t mode);

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // The current end of the file, found by seeking to it.
  [[nodiscard]] Result<uint64_t> end() const;
  // Writes all of bytes at pos.
  [[nodiscard]] Result<void> writeAt(std::string_view bytes, uint64_t pos) const;
  // Reads up to size bytes at pos into buffer; fewer only at the end of the file.
  [[nodiscard]] Result<size_t> readAt(char* buffer, size_t size, uint64_t pos) const;
  // The whole file: one positioned read of a regular file; anything else
  // (a pipe, a terminal) is read on from where it stands until its end.
  [[nodiscard]] Result<std::string> readAll() const;
  // Writes all of bytes where the file stands, so that pipes work too.
  [[nodiscard]] Result<void> write(std::string_view bytes) const;
  [[nodiscard]] Result<void> truncate(uint64_t size) const;
  [[nodiscard]] Result<void> sync() const;
  // Closes the descriptor; it is gone whatever the result.
  [[nodiscard]] Result<void> close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates dir and its missing ancestors with mode.
[[nodiscard]] Result<void> makeDirs(const std::string& dir, mode_t mode);
// Flushes a directory's entries (a rename in it) to disk.
[[nodiscard]] Result<void> syncDir(const std::string& dir);
// The directory part of path: "." when it has none.
[[nodiscard]] std::string parentDir(const std::string& path);

}  // namespace larder
