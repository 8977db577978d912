#include "settings/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "larder/file.h"

namespace {

// Where the bytes go and how.
struct Target {
  std::string path;
  bool direct;  // opened and written as it stands, not replaced
};

// A directory that only this user or root can write: a link in it was made by
// one of them. Anywhere else a link may have been planted by someone else.
bool trustedDir(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Target targetOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    return {path, false};  // a missing path's error comes from creating the new file
  }
  if (!S_ISLNK(st.st_mode)) {
    return {path, true};
  }
  if (!trustedDir(larder::parentDir(path)) || ::stat(path.c_str(), &st) != 0) {
    return {path, false};  // the link itself is replaced
  }
  // /dev/stdout names a pipe, a terminal or the file the shell opened.
  char* resolved = S_ISREG(st.st_mode) ? ::realpath(path.c_str(), nullptr) : nullptr;
  if (resolved == nullptr) {
    return {path, true};
  }
  Target target{resolved, false};
  std::free(resolved);
  return target;
}

// An owned descriptor, closed on every path that does not close it itself.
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
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(systemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A new file beside target, created here and by nobody else: O_EXCL and
// O_NOFOLLOW refuse anything already at the name, a planted link included.
// Errors name the target, as opening it would.
Result<std::pair<int, std::string>> createBeside(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".tmp.";
    for (int i = 0; i < 8; ++i) {
      name += kLetters[random() % (sizeof kLetters - 1)];
    }
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return std::pair{fd, std::move(name)};
    }
    if (errno != EEXIST && errno != EINTR) {
      return std::unexpected(systemError("open", target, errno));
    }
  }
  return std::unexpected(systemError("open", target, EEXIST));
}

// The replaced file's mode, owner and group go to the new one, as they stayed
// when the file was rewritten in place. A user who may not give files away
// keeps the new file as their own.
Result<void> keepAttributes(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return {};
  }
  if (::fchmod(fd, old.st_mode & 0777) != 0) {
    return std::unexpected(systemError("chmod", target, errno));
  }
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // not allowed to give the file away: it stays this user's
  }
  return {};
}

// Steps up to the rename; the caller removes the new file when one fails.
Result<void> fillAndSwap(Fd& fd, const std::string& temporary, const std::string& target,
                         std::string_view bytes) {
  if (auto kept = keepAttributes(fd.get(), target); !kept) {
    return kept;
  }
  if (auto written = writeAll(fd.get(), bytes, target); !written) {
    return written;
  }
  if (::fsync(fd.get()) != 0) {
    return std::unexpected(systemError("sync", target, errno));
  }
  if (::close(fd.release()) != 0 && errno != EINTR) {
    return std::unexpected(systemError("close", target, errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(systemError("rename", target, errno));
  }
  return {};
}

Result<void> writeDirectly(const std::string& path, std::string_view bytes) {
  auto file = larder::File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->close();
}

}  // namespace

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes) {
  const Target target = targetOf(path);
  if (target.direct) {
    return writeDirectly(target.path, bytes);
  }
  auto created = createBeside(target.path);
  if (!created) {
    return std::unexpected(created.error());
  }
  Fd fd(created->first);
  const std::string& temporary = created->second;
  if (auto swapped = fillAndSwap(fd, temporary, target.path, bytes); !swapped) {
    ::unlink(temporary.c_str());
    return swapped;
  }
  return larder::syncDir(larder::parentDir(target.path));
}
