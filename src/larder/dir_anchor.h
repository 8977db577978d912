// SPDX-License-Identifier: MIT
// A directory reached once, through checks of its own (the settings' state
// directory): while the anchor lives, every path directly in that directory
// (parentDir(path) == dir, compared as strings) is opened, looked up, renamed,
// removed and synced through the descriptor (file.h), so that a directory
// renamed away and replaced by someone else meanwhile is never followed. Paths
// elsewhere are used as they are. Move-only; the destructor drops the anchor
// and closes the descriptor. Anchors are process-wide and not thread-safe.
#pragma once

#include <string>

namespace larder {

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

// For the file layer: the descriptor dir is anchored to, or -1.
[[nodiscard]] int anchoredDescriptor(const std::string& dir);
// Whether any directory is anchored (most paths then need no lookup).
[[nodiscard]] bool anyAnchored();

}  // namespace larder
