// SPDX-License-Identifier: MIT
#include "cli/stdin_ids.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "cli/number.h"

namespace {

// Longest line accepted, line feed excluded.
constexpr size_t kMaxLine = 65535;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

Result<void> handleLine(std::string_view line, const std::function<Result<void>(int64_t)>& action) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const std::string_view text = trim(line);
  if (text.empty()) {
    return {};
  }
  auto id = parseInt64(text);
  if (!id) {
    return fail("Parameter from stdin is incorrect: " + std::string(text) + ", " +
                id.error().message);
  }
  return action(*id);
}

}  // namespace

Result<void> forEachStdinId(int fd, const std::function<Result<void>(int64_t)>& action) {
  std::string pending;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // Ids after a failed read would be skipped silently: report it instead.
      return fail("read standard input: " + errnoText(errno));
    }
    if (n == 0) {
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxLine) {
        return fail("Parameter from stdin is incorrect: line longer than 65535 bytes");
      }
      if (auto done = handleLine(std::string_view(pending).substr(start, nl - start), action);
          !done) {
        return done;
      }
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) {
      return fail("Parameter from stdin is incorrect: line longer than 65535 bytes");
    }
  }
  return handleLine(pending, action);  // a last line without a line feed counts
}
