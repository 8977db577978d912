// SPDX-License-Identifier: MIT
#include "larder/dir_anchor.h"

#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace larder {

namespace {

// The anchored directories, by path string. Made by the first anchor and
// never destroyed: a command that anchors nothing (version, help) pays
// nothing for them, neither before main nor at exit.
struct Anchor {
  std::string dir;
  int fd;
};
std::vector<Anchor>* anchors = nullptr;
// The tool runs on one thread, but a test may take a lock on a second one
// while the first holds another: the table is changed under this mutex
// (constant-initialised, so it too costs nothing before main).
std::mutex anchorsMutex;

}  // namespace

int anchoredDescriptor(const std::string& dir) {
  const std::lock_guard guard(anchorsMutex);
  if (anchors != nullptr) {
    for (const Anchor& anchor : *anchors) {
      if (anchor.dir == dir) {
        return anchor.fd;
      }
    }
  }
  return -1;
}

bool anyAnchored() {
  const std::lock_guard guard(anchorsMutex);
  return anchors != nullptr && !anchors->empty();
}

DirAnchor::DirAnchor(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {
  const std::lock_guard guard(anchorsMutex);
  if (anchors == nullptr) {
    anchors = new std::vector<Anchor>;
  }
  anchors->push_back({dir_, fd_});
}

DirAnchor::DirAnchor(DirAnchor&& other) noexcept
    : dir_(std::move(other.dir_)), fd_(std::exchange(other.fd_, -1)) {}

DirAnchor& DirAnchor::operator=(DirAnchor&& other) noexcept {
  if (this != &other) {
    drop();
    dir_ = std::move(other.dir_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirAnchor::~DirAnchor() { drop(); }

void DirAnchor::drop() noexcept {
  if (fd_ < 0) {
    return;
  }
  const std::lock_guard guard(anchorsMutex);
  std::erase_if(*anchors, [this](const Anchor& anchor) { return anchor.fd == fd_; });
  ::close(std::exchange(fd_, -1));
}

}  // namespace larder
