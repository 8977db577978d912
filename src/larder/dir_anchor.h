// SPDX-License-Identifier: MIT
// A directory reached once, through checks of its own (the settings' state
// directory): while the anchor lives, every path directly in that directory
// (parentDir(path) == dir, compared as strings) is opened, looked up, renamed,
// removed and synced through the descriptor by the file system it anchors
// in (file_system.h), so that a directory renamed away and replaced by
// someone else meanwhile is never followed. Paths elsewhere are used as they
// are. Move-only; the destructor drops the anchor and closes the descriptor.
#pragma once

#include <string>

#include "larder/file_system.h"

namespace larder {

class DirAnchor {
 public:
  DirAnchor() = default;
  // Takes over fd, an open directory (O_RDONLY: syncDir syncs it), and
  // anchors dir to it in files, which must outlive the anchor.
  DirAnchor(FileSystem& files, std::string dir, int fd);
  DirAnchor(DirAnchor&& other) noexcept;
  DirAnchor& operator=(DirAnchor&& other) noexcept;
  DirAnchor(const DirAnchor&) = delete;
  DirAnchor& operator=(const DirAnchor&) = delete;
  ~DirAnchor();

  [[nodiscard]] int descriptor() const { return fd_; }

 private:
  void drop() noexcept;
  FileSystem* files_ = nullptr;
  int fd_ = -1;
};

}  // namespace larder
