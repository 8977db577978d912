// SPDX-License-Identifier: MIT
#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string parentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; 0 or an errno.
int makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) {
    return errno;
  }
  const std::string parent = parentDir(dir);
  if (parent != dir) {
    if (const int err = makeDirs(parent); err != 0) {
      return err;
    }
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return errno;
  }
  return 0;
}

// The whole file into text; a missing file is empty. 0 or an errno.
int readFile(const std::string& path, std::string& text) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return errno == ENOENT ? 0 : errno;
  }
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

int writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Replaces the file at path with text: readers see the old or the new file,
// never a part of one. No fsync: the state stands in for the kernel's, which
// a crash would not keep either.
int replaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp.XXXXXX";
  const int raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0) {
    return errno;
  }
  int err = 0;
  {
    const Fd fd(raw);
    err = writeAll(fd.get(), text);
    if (err == 0 && ::fchmod(fd.get(), 0644) != 0) {
      err = errno;
    }
  }
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(temp.c_str());
  }
  return err;
}

}  // namespace

int withLockedState(const std::string& path, Access access,
                    const std::function<int(State&)>& use) {
  const std::string lockPath = path + ".lock";
  // Read-only descriptor: enough for flock, and opening an existing lock
  // file needs no write permission.
  int raw = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (raw < 0 && errno == ENOENT) {
    // No directory: nothing was ever stored. A call that fails on the empty
    // state (a delete) creates nothing; a change creates the directory and
    // then runs again under the lock, as another process may have come first.
    State empty;
    const int code = use(empty);
    if (code != 0 || access == Access::Read) {
      return code;
    }
    if (const int err = makeDirs(parentDir(path)); err != 0) {
      return err;
    }
    raw = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  }
  if (raw < 0) {
    return errno;
  }
  const Fd lock(raw);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  std::string text;
  if (const int err = readFile(path, text); err != 0) {
    return err;
  }
  std::optional<State> state = State::parse(text);
  if (!state) {
    return EIO;
  }
  const int code = use(*state);
  if (code != 0 || access == Access::Read) {
    return code;
  }
  return replaceFile(path, state->serialize());
}

}  // namespace sim
