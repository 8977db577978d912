// SPDX-License-Identifier: MIT
#include "writer.h"

#include <unistd.h>

#include <cerrno>

namespace kf::top {

bool Writer::flush() {
  if (fd_ < 0) {
    return true;
  }
  size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      failed_ = true;
      error_ = wrote < 0 ? errno : EIO;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  buffer_.clear();
  errno = error_;
  return !failed_;
}

}  // namespace kf::top
