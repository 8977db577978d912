// SPDX-License-Identifier: MIT
// Output written as it is made, in blocks: a listing of ten thousand rows
// never lies whole in memory. Without a descriptor it keeps all of it, for
// tests.
#pragma once

#include <string>
#include <string_view>

namespace kf::top {

class Writer {
 public:
  explicit Writer(int fd = -1) : fd_(fd) {}
  Writer& operator<<(std::string_view text) {
    buffer_ += text;
    if (fd_ >= 0 && buffer_.size() >= kBlock) {
      flush();
    }
    return *this;
  }
  Writer& operator<<(char c) {
    buffer_ += c;
    return *this;
  }
  // Writes what is held; false once a write failed (errno tells why).
  bool flush();
  // All of the text, for a writer without a descriptor.
  const std::string& text() const { return buffer_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  int fd_;
  bool failed_ = false;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace kf::top
