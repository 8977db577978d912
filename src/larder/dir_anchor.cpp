// SPDX-License-Identifier: MIT
#include "larder/dir_anchor.h"

#include <unistd.h>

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

}  // namespace

int anchoredDescriptor(const std::string& dir) {
  if (anchors != nullptr) {
    for (const Anchor& anchor : *anchors) {
      if (anchor.dir == dir) {
        return anchor.fd;
      }
    }
  }
  return -1;
}

bool anyAnchored() { return anchors != nullptr && !anchors->empty(); }

DirAnchor::DirAnchor(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {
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
  std::erase_if(*anchors, [this](const Anchor& anchor) { return anchor.fd == fd_; });
  ::close(std::exchange(fd_, -1));
}

}  // namespace larder
