// SPDX-License-Identifier: MIT
// A read-only view of the start of a file, shared with the system's page
// cache: nothing is copied, and a page is read only when touched. Mapping a
// file instead of reading it matters at 100,000 keys: every page of fresh
// memory a process touches costs it a page fault, and faults on a file's
// mapping come sixteen pages at a time and need no zeroing. File::map makes
// one.
//
// Touching a mapped page that the file no longer holds kills the process
// (SIGBUS), so only files that cannot shrink while the view is used may be
// mapped: the engine's files shrink only under the settings' exclusive lock,
// and a rename over them leaves the mapped file as it was.
#pragma once

#include <cstddef>
#include <string_view>

namespace larder {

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

}  // namespace larder
