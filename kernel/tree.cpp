// SPDX-License-Identifier: MIT
#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kf {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and still keep its number, which a
  // later open may hand to someone else.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The caller becomes the owner and must close the number; the -1 left behind keeps the destructor
// from closing it too.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string idName(uint32_t id) {
  // The largest id, 4294967295, takes ten characters; to_chars writes no terminating zero, so the
  // end pointer sets the length.
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, id).ptr;
  return std::string(text, end);
}

bool parseIdName(std::string_view name, uint32_t& id) {
  // Exactly the form idName writes: no sign, no leading zero, no spaces.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) {
    return false;
  }
  // Ten digits can still be too large: 4294967296 fails as out of range, while 12a stops at the a
  // and fails the end test.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  return ec == std::errc() && end == name.data() + name.size();
}

namespace {

// Call this before anything else can change errno; the EIO fallback keeps a failure from being
// returned as 0, which means success.
int fail() { return errno != 0 ? errno : EIO; }

}  // namespace

int openPath(const std::string& path, Fd& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail();
  }
  out = Fd(fd);
  return 0;
}

int openDir(int parent, const char* name, Fd& out) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail();
  }
  out = Fd(fd);
  return 0;
}

int makeDir(int parent, const char* name, unsigned mode) {
  // EEXIST tells only that the name is taken, perhaps by a file or a link; openDir is what insists
  // on a directory.
  if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) {
    return fail();
  }
  return 0;
}

int removeDir(int parent, const char* name) {
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : fail();
}

namespace {

// fd's content from where it stands; with shortEnds, a read shorter than
// asked is the last.
int readOpened(int fd, std::string& out, bool shortEnds) {
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail();
    }
    out.append(buffer, static_cast<size_t>(got));
    if (got == 0 || (shortEnds && static_cast<size_t>(got) < sizeof buffer)) {
      return 0;
    }
  }
}

}  // namespace

int readOpenedText(int fd, std::string& out) { return readOpened(fd, out, false); }

int readText(int dir, const char* name, std::string& out) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return fail();
  }
  return readOpened(fd.get(), out, false);
}

int readKernelText(int dir, const char* name, std::string& out) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return fail();
  }
  return readOpened(fd.get(), out, true);
}

int readProcText(const char* path, std::string& out) { return readKernelText(AT_FDCWD, path, out); }

int writeText(int dir, const char* name, std::string_view text, bool create) {
  // In a plain file O_TRUNC clears the old value, so that max written over 100000 does not leave
  // max000.
  const int flags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  Fd fd(::openat(dir, name, flags, 0644));
  if (!fd.valid()) {
    return fail();
  }
  ssize_t wrote;
  do {
    wrote = ::write(fd.get(), text.data(), text.size());
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) {
    return fail();  // the kernel's refusal of the value: EINVAL, EBUSY, ...
  }
  // A short write is not continued, because a control file would take the rest as a second value.
  return static_cast<size_t>(wrote) == text.size() ? 0 : EIO;
}

int listIds(int dir, std::vector<uint32_t>& out) {
  out.clear();
  // A descriptor of its own: closedir closes it, and the caller's stays open.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail();
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = fail();
    ::close(fd);
    return err;
  }
  // readdir returns null at the end and on an error alike; only errno, cleared here, tells them
  // apart.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    uint32_t id;
    if (parseIdName(entry->d_name, id)) {
      out.push_back(id);
    }
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) {
    return err;
  }
  std::sort(out.begin(), out.end());
  return 0;
}

}  // namespace kf
