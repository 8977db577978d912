// SPDX-License-Identifier: MIT
#include "transfer/import_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

namespace {

constexpr size_t kChunk = 64 * 1024;
// White space of a gap that is passed on; the rest of the gap is dropped.
constexpr uint64_t kKeptBlanks = 64 * 1024;
// The longest token, or run of brackets and separators, the reader may hold.
constexpr uint64_t kLongestRun = 1024 * 1024;

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isStructural(char c) {
  return c == '[' || c == ']' || c == '{' || c == '}' || c == ':' || c == ',';
}

}  // namespace

ImportInput::~ImportInput() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result<void> ImportInput::open(int fd, const std::string& path) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return std::unexpected(systemError("open", path, errno));
  }
  return take(copy, path);
}

Result<void> ImportInput::take(int fd, const std::string& path) {
  fd_ = fd;
  path_ = path;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    sizeHint_ = static_cast<uint64_t>(st.st_size);
  }
  raw_.resize(kChunk);
  out_.resize(kChunk);
  return {};
}

void ImportInput::refill() {
  next_ = end_ = out_.data();
  while (!error_ && fd_ >= 0) {
    const ssize_t n = ::read(fd_, raw_.data(), raw_.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_ = systemError("read", path_, errno);
      break;
    }
    if (n == 0) {
      break;
    }
    const size_t produced = filter(raw_.data(), static_cast<size_t>(n), out_.data());
    offset_ += static_cast<uint64_t>(n);
    if (produced > 0 && !error_) {
      end_ = out_.data() + produced;
      return;
    }
  }
}

// Every byte passes here: the check is in line, the message out of it.
inline void ImportInput::emit(char c, char* out, size_t& produced, uint64_t offset) {
  if (++sinceToken_ > kLongestRun) [[unlikely]] {
    tooLong(offset);
    return;
  }
  out[produced++] = c;
}

void ImportInput::tooLong(uint64_t offset) {
  error_ = Error{format("%s: a string, number or run of brackets longer than %" PRIu64
                        " bytes at byte %" PRIu64,
                        path_.c_str(), kLongestRun, offset)};
}

// Follows the lexical state just far enough to know what is a gap between
// tokens (where white space means nothing) and where each token begins.
size_t ImportInput::filter(const char* raw, size_t size, char* out) {
  size_t produced = 0;
  for (size_t i = 0; i < size && !error_; ++i) {
    const char c = raw[i];
    switch (state_) {
      case State::String:
        state_ = c == '\\' ? State::Escape : c == '"' ? State::Gap : State::String;
        break;
      case State::Escape:
        state_ = State::String;
        break;
      case State::Gap:
      case State::Bare:
        if (isJsonBlank(c)) {
          state_ = State::Gap;
          if (sinceToken_ >= kKeptBlanks) {
            continue;
          }
        } else if (isStructural(c)) {
          state_ = State::Gap;
        } else if (c == '"' || state_ == State::Gap) {
          state_ = c == '"' ? State::String : State::Bare;
          sinceToken_ = 0;
        }
        break;
    }
    sawContent_ = sawContent_ || !isJsonBlank(c);
    emit(c, out, produced, offset_ + i);
  }
  return produced;
}
