// SPDX-License-Identifier: MIT
#include "stand_in_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kernel/tree.h"

namespace kf {

namespace {

// Removes the plain files in the directory name below parent: a control
// group's files go with the group, a stand-in's must go first.
void emptyPlainDir(int parent, const char* name) {
  Fd dir;
  if (openDir(parent, name, dir) != 0) {
    return;
  }
  const int fd = ::dup(dir.get());
  DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) {
      ::close(fd);
    }
    return;
  }
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_type == DT_REG) {
      ::unlinkat(dir.get(), entry->d_name, 0);
    }
  }
  ::closedir(stream);
}

// A stand-in group is a directory of plain files that the facility makes as
// it writes them, and empties before it can remove the directory. A file
// not written yet reads as a new kernel group's would; so does a directory
// in a file's place, which refuses every write (EISDIR): that is how a test
// has the kernel refuse a value. A file is replaced whole, as the kernel's
// take a value in one write, so that a process killed part-way never leaves
// half a value.
//
// A test that kills a change part-way sets WARD_KERNEL_TEST_KILL_AT=N: the
// process then dies of SIGKILL just before its Nth write of a control file,
// so that the moment is a count of writes, not a guess at a time.
class StandInFiles final : public ControlFiles {
 public:
  StandInFiles() {
    if (const char* n = ::getenv("WARD_KERNEL_TEST_KILL_AT"); n != nullptr) {
      killAt_ = std::strtol(n, nullptr, 10);
    }
  }
  int read(int dir, const char* name, std::string& out) const override {
    const int err = readText(dir, name, out);
    if (err != ENOENT && err != EISDIR) {
      return err;
    }
    static constexpr std::string_view kDefaults[][2] = {
        {"cpu.cfs_period_us", "100000\n"},
        {"cpu.cfs_quota_us", "-1\n"},
        {"cpu.max", "max 100000\n"},
        {"memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory.memsw.limit_in_bytes", "9223372036854771712\n"},
        {"memory.max", "max\n"},
        {"memory.swap.max", "max\n"},
        {"pids.max", "max\n"},
    };
    out.clear();
    for (const auto& [file, text] : kDefaults) {
      if (file == name) {
        out = text;
      }
    }
    return 0;
  }
  int write(int dir, const char* name, std::string_view text) const override {
    if (killAt_ > 0 && ++writes_ == killAt_) {
      ::raise(SIGKILL);
    }
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return EISDIR;
    }
    const std::string part = std::string(name) + ".part";
    if (const int err = writeText(dir, part.c_str(), text, true); err != 0) {
      return err;
    }
    return ::renameat(dir, part.c_str(), dir, name) == 0 ? 0 : errno;
  }
  int removeGroup(int parent, const char* name) const override {
    emptyPlainDir(parent, name);
    return removeDir(parent, name);
  }
  int openWriter(int, const char*, Fd&) const override { return ENOTSUP; }

 private:
  long killAt_ = 0;
  mutable long writes_ = 0;
};

}  // namespace

std::unique_ptr<ControlFiles> standInFiles() { return std::make_unique<StandInFiles>(); }

}  // namespace kf
