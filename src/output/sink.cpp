// SPDX-License-Identifier: MIT
#include "output/sink.h"

#include <unistd.h>

#include <cerrno>

namespace {
constexpr size_t kFlushAt = 1 << 16;
}

void Sink::write(std::string_view text) {
  // A rendered table or JSON envelope can be megabytes: it goes out as it is
  // instead of being copied into the buffer first.
  if (fd_ >= 0 && text.size() >= kFlushAt) {
    flush();
    writeOut(text);
    return;
  }
  buffer_.append(text);
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) {
    flush();
  }
}

void Sink::flush() {
  if (fd_ < 0) {
    return;
  }
  writeOut(buffer_);
  buffer_.clear();
}

void Sink::writeOut(std::string_view text) {
  size_t done = 0;
  while (!failed_ && done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed_ = true;  // nothing more is written by this process
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
}
