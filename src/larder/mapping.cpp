// SPDX-License-Identifier: MIT
#include "larder/mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace larder {

Mapping::Mapping(Mapping&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    if (addr_ != nullptr) {
      ::munmap(addr_, size_);
    }
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() {
  if (addr_ != nullptr) {
    ::munmap(addr_, size_);
  }
}

void Mapping::release(size_t offset, size_t length) const {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t first = (offset + page - 1) / page * page;
  const size_t end = std::min(offset + length, size_) / page * page;
  if (addr_ != nullptr && first < end) {
    // Only a hint: the view stays valid either way.
    (void)::madvise(static_cast<char*>(addr_) + first, end - first, MADV_DONTNEED);
  }
}

}  // namespace larder
