#include "output/sink.h"

#include <unistd.h>

#include <cerrno>

namespace {
constexpr size_t kFlushAt = 1 << 16;
}

void Sink::write(std::string_view text) {
  buffer_.append(text);
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) {
    flush();
  }
}

void Sink::flush() {
  if (fd_ < 0) {
    return;
  }
  size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed_ = true;  // nothing more is written by this process
      break;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}
