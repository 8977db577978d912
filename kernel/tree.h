// SPDX-License-Identifier: MIT
// The file layer of the kernel facility: every control file and directory is
// reached relative to an open directory of a hierarchy with O_NOFOLLOW, by a
// name that is either one of our fixed file names or a decimal number. No
// path is ever put together from text someone else could choose. Every
// function returns 0 or the errno of the system call that failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kf {

// An open file descriptor, closed when the holder goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// The decimal name of a group or marker: the only variable part of any path.
std::string idName(uint32_t id);
// The id a directory entry names, when the name is exactly idName of one.
bool parseIdName(std::string_view name, uint32_t& id);

// An absolute directory (a mount point from the mount table, or the test
// root), the last component not followed.
int openPath(const std::string& path, Fd& out);
// The directory name below parent, not followed when it is a symbolic link.
int openDir(int parent, const char* name, Fd& out);
// Makes the directory name below parent; one that exists already is fine.
int makeDir(int parent, const char* name, unsigned mode = 0755);
int removeDir(int parent, const char* name);

// The whole content of the file name below dir.
int readText(int dir, const char* name, std::string& out);
// The content of the open file fd from where it stands to its end.
int readOpenedText(int fd, std::string& out);
// The same for a small file the kernel makes whole at the first read (a
// process's cgroup or status in /proc, a control file), in one read where
// it fits: a read shorter than asked is all of it, and the read that would
// only find the end is saved (the daemon reads two of them per move,
// wardctl-top a dozen per group).
int readKernelText(int dir, const char* name, std::string& out);
// readKernelText of a path.
int readProcText(const char* path, std::string& out);
// Writes text to name below dir in one write: control files take one value
// per write. A missing file is made only when create is set, for a stand-in
// tree of plain files; in a control group file system it is ENOENT.
int writeText(int dir, const char* name, std::string_view text, bool create);

// The numeric entries of a directory, in ascending order.
int listIds(int dir, std::vector<uint32_t>& out);

}  // namespace kf
