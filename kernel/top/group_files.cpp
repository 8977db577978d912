// SPDX-License-Identifier: MIT
#include "group_files.h"

#include <fcntl.h>

#include <cerrno>

#include "../tree.h"

namespace kf::top {

namespace {

class GroupFiles final : public ControlFiles {
 public:
  int read(int dir, const char* name, std::string& out) const override {
    return readKernelText(dir, name, out);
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
