// SPDX-License-Identifier: MIT
#include "transfer/atomic_write.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <random>

namespace {

// More links than this on the way to a target is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;
// The temporary file's name is the target's followed by this many bytes.
constexpr size_t kSuffixSize = 13;  // ".tmp." and 8 letters

// Where the bytes go and how.
struct Target {
  std::string path;
  bool direct;  // opened and written as it stands, not replaced
};

// The descriptor open for writing that path names, if it does: the shell's
// redirection of standard output is then written where it stands instead of
// being replaced (the shell's later writes would go to a file nobody can see
// any more). A descriptor open for reading only on a regular file leads to
// the file it names; on anything else it is written, and the write fails as
// it would have on the descriptor.
std::optional<int> writableDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || ((flags & O_ACCMODE) == O_RDONLY &&
                    (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)))) {
    return std::nullopt;
  }
  return fd;
}

std::optional<int> descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") {
    return writableDescriptor(STDOUT_FILENO);
  }
  if (path == "/dev/stderr") {
    return writableDescriptor(STDERR_FILENO);
  }
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.starts_with(prefix) && path.size() > prefix.size()) {
      int fd = -1;
      const char* first = path.data() + prefix.size();
      const char* last = path.data() + path.size();
      const auto [end, ec] = std::from_chars(first, last, fd);
      if (ec == std::errc() && end == last) {
        return writableDescriptor(fd);
      }
    }
  }
  return std::nullopt;
}

// A directory that only this user or root can write: a link in it was made by
// one of them. Anywhere else a link may have been planted by someone else.
bool trustedDir(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<Target> targetOf(const std::string& path, int links) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    return Target{path, false};  // a missing path's error comes from creating the new file
  }
  if (!S_ISLNK(st.st_mode)) {
    return Target{path, true};
  }
  if (!trustedDir(larder::parentDir(path))) {
    return Target{path, false};  // the link itself is replaced
  }
  if (links >= kMaxLinks) {
    return std::unexpected(systemError("open", path, ELOOP));
  }
  // Followed one link at a time, so that a dangling link leads to the file it
  // names and a link on the way in an untrusted directory is not written through.
  std::string to(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
  if (n < 0 || static_cast<size_t>(n) >= to.size()) {
    return std::unexpected(systemError("readlink", path, n < 0 ? errno : ENAMETOOLONG));
  }
  to.resize(static_cast<size_t>(n));
  if (!to.starts_with('/')) {
    to = larder::parentDir(path) + "/" + to;
  }
  if (descriptorNamed(to)) {
    return Target{to, true};
  }
  return targetOf(to, links + 1);
}

// Refuses a file whose directory is refusedDir, the same directory however
// either is named.
Result<void> refuseDirOf(const std::string& path, const std::string& file,
                         const std::string& refusedDir) {
  struct stat refused {};
  struct stat dir {};
  if (refusedDir.empty() || ::stat(refusedDir.c_str(), &refused) != 0 ||
      ::stat(larder::parentDir(file).c_str(), &dir) != 0) {
    return {};
  }
  if (dir.st_dev == refused.st_dev && dir.st_ino == refused.st_ino) {
    return fail(format("%s: refusing to write into the state directory %s", path.c_str(),
                       refusedDir.c_str()));
  }
  return {};
}

// An open descriptor named as a file, taken over as a copy of its own.
Result<larder::File> openNamedDescriptor(const std::string& path, int fd,
                                         const std::string& refusedDir) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return std::unexpected(systemError("open", path, errno));
  }
  larder::File file = larder::File::adopt(copy, path);
  struct stat st {};
  if (::fstat(copy, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string opened(PATH_MAX, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(copy);
    const ssize_t n = ::readlink(link.c_str(), opened.data(), opened.size());
    if (n > 0 && static_cast<size_t>(n) < opened.size()) {
      opened.resize(static_cast<size_t>(n));
      if (auto refused = refuseDirOf(path, opened, refusedDir); !refused) {
        return passOn(refused);
      }
    }
  }
  return file;
}

// A new file beside target, created here and by nobody else: O_EXCL and
// O_NOFOLLOW refuse anything already at the name, a planted link included.
// A name too long for the suffix is cut to make room. Errors name the
// target, as opening it would.
Result<larder::File> createBeside(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t base = target.size() - target.find_last_of('/') - 1;  // npos + 1 == 0
  const size_t cut = base + kSuffixSize > NAME_MAX ? base + kSuffixSize - NAME_MAX : 0;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target.substr(0, target.size() - cut) + ".tmp.";
    for (int i = 0; i < 8; ++i) {
      name += kLetters[random() % (sizeof kLetters - 1)];
    }
    auto file = larder::File::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (file) {
      return file;
    }
    if (file.error().systemErrno != EEXIST) {
      return std::unexpected(systemError("open", target, file.error().systemErrno));
    }
  }
  return std::unexpected(systemError("open", target, EEXIST));
}

// A replaced regular file of the user's own gives its mode, owner and group
// to the new one, as they stayed when the file was rewritten in place. Any
// other file at the name (another user's, or a link someone planted) gives
// nothing: the new file is the user's, with the mode the umask leaves.
Result<void> keepAttributes(const larder::File& file, const std::string& target) {
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_uid != ::geteuid()) {
    return {};
  }
  if (::fchmod(file.descriptor(), old.st_mode & 0777) != 0) {
    return std::unexpected(systemError("chmod", target, errno));
  }
  if (::fchown(file.descriptor(), old.st_uid, old.st_gid) != 0) {
    // not allowed to give the group away: the file keeps the user's
  }
  return {};
}

// Steps up to the rename; the caller removes the new file when one fails.
Result<void> fillAndSwap(larder::File& file, const std::string& target,
                         const BlockProducer& produce) {
  const std::string temporary = file.path();
  if (auto kept = keepAttributes(file, target); !kept) {
    return kept;
  }
  // Failures name the target, as writing it in place did, not the temporary.
  auto named = [&](const char* op, Result<void> done) -> Result<void> {
    if (!done && done.error().systemErrno != 0) {
      return std::unexpected(systemError(op, target, done.error().systemErrno));
    }
    return done;
  };
  // What is written is sent on its way to the disk a megabyte at a time, so
  // that the sync before the rename waits for little.
  constexpr uint64_t kWritebackStep = uint64_t{1} << 20;
  uint64_t written = 0;
  uint64_t sent = 0;
  if (auto produced = produce([&](std::string_view block) {
        auto done = named("write", file.write(block));
        written += block.size();
        if (done && written - sent >= kWritebackStep) {
          file.startWriteback(sent, written - sent);
          sent = written;
        }
        return done;
      });
      !produced) {
    return produced;
  }
  if (auto synced = named("sync", file.sync()); !synced) {
    return synced;
  }
  if (auto closed = file.close(); !closed) {
    return closed;
  }
  return larder::renameFile(temporary, target);
}

}  // namespace

Result<OutputTarget> OutputTarget::open(const std::string& path, const std::string& refusedDir) {
  auto target = descriptorNamed(path) ? Target{path, true} : targetOf(path, 0);
  if (!target) {
    return passOn(target);
  }
  if (const auto fd = descriptorNamed(target->path)) {
    auto file = openNamedDescriptor(path, *fd, refusedDir);
    if (!file) {
      return passOn(file);
    }
    return OutputTarget(path, std::move(*file));
  }
  if (!target->direct) {
    if (auto refused = refuseDirOf(path, target->path, refusedDir); !refused) {
      return passOn(refused);
    }
    return OutputTarget(target->path, larder::File());
  }
  // Write-only: a reader of its own pipe would wait on it forever, and a
  // reader that leaves must end the write with EPIPE.
  auto file = larder::File::open(target->path, O_WRONLY | O_NOCTTY, 0);
  if (!file) {
    return passOn(file);
  }
  return OutputTarget(target->path, std::move(*file));
}

Result<void> OutputTarget::write(const BlockProducer& produce,
                                 const std::function<Result<void>()>& checkFirst) {
  if (direct_.isOpen()) {
    if (checkFirst) {
      if (auto checked = checkFirst(); !checked) {
        return checked;
      }
    }
    if (auto written = produce([&](std::string_view block) { return direct_.write(block); });
        !written) {
      return written;
    }
    return direct_.close();
  }
  auto created = createBeside(path_);
  if (!created) {
    return passOn(created);
  }
  const std::string temporary = created->path();
  if (auto swapped = fillAndSwap(*created, path_, produce); !swapped) {
    (void)larder::removeFile(temporary);
    return swapped;
  }
  return larder::syncDir(larder::parentDir(path_));
}
