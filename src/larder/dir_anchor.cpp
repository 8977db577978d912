// SPDX-License-Identifier: MIT
#include "larder/dir_anchor.h"

#include <unistd.h>

#include <utility>

namespace larder {

DirAnchor::DirAnchor(FileSystem& files, std::string dir, int fd) : files_(&files), fd_(fd) {
  files.anchors_.push_back({std::move(dir), fd});
}

DirAnchor::DirAnchor(DirAnchor&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

DirAnchor& DirAnchor::operator=(DirAnchor&& other) noexcept {
  if (this != &other) {
    drop();
    files_ = std::exchange(other.files_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirAnchor::~DirAnchor() { drop(); }

// Two anchors of one directory (a shared and an exclusive lock taken in one
// run) are told apart by their descriptors.
void DirAnchor::drop() noexcept {
  if (fd_ < 0) {
    return;
  }
  std::erase_if(files_->anchors_, [this](const auto& anchor) {
    return anchor.fd == fd_;
  });
  ::close(std::exchange(fd_, -1));
}

}  // namespace larder
