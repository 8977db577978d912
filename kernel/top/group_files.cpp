// SPDX-License-Identifier: MIT
#include "group_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kf::top {

namespace {

class GroupFiles final : public ControlFiles {
 public:
  int read(int dir, const char* name, std::string& out) const override {
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      return errno;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return errno;
      }
      out.append(buffer, static_cast<size_t>(got));
      // Short of the buffer: the whole text.
      if (static_cast<size_t>(got) < sizeof buffer) {
        return 0;
      }
    }
  }
  int write(int, const char*, std::string_view) const override { return EROFS; }
  int removeGroup(int, const char*) const override { return EROFS; }
  int openWriter(int, const char*, Fd&) const override { return EROFS; }
};

}  // namespace

std::unique_ptr<ControlFiles> groupFiles() { return std::make_unique<GroupFiles>(); }

int openGroup(int parent, const char* name, Fd& out) {
  const int fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  out = Fd(fd);
  return 0;
}

}  // namespace kf::top
