#include "settings/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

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

// A new file beside target, created here and by nobody else: O_EXCL and
// O_NOFOLLOW refuse anything already at the name, a planted link included.
// Errors name the target, as opening it would.
Result<larder::File> createBeside(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".tmp.";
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

// The replaced file's mode, owner and group go to the new one, as they stayed
// when the file was rewritten in place. A user who may not give files away
// keeps the new file as their own.
Result<void> keepAttributes(const larder::File& file, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return {};
  }
  if (::fchmod(file.descriptor(), old.st_mode & 0777) != 0) {
    return std::unexpected(systemError("chmod", target, errno));
  }
  if (::fchown(file.descriptor(), old.st_uid, old.st_gid) != 0) {
    // not allowed to give the file away: it stays this user's
  }
  return {};
}

// Steps up to the rename; the caller removes the new file when one fails.
Result<void> fillAndSwap(larder::File& file, const std::string& target,
                         const std::function<Result<void>(const BlockWriter&)>& produce) {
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

Result<void> writeDirectly(const std::string& path,
                           const std::function<Result<void>(const BlockWriter&)>& produce) {
  auto file = larder::File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = produce([&](std::string_view block) { return file->write(block); });
      !written) {
    return written;
  }
  return file->close();
}

}  // namespace

Result<void> writeFileAtomically(
    const std::string& path, const std::function<Result<void>(const BlockWriter&)>& produce,
    const std::function<Result<void>()>& checkFirst) {
  const Target target = targetOf(path);
  if (target.direct) {
    if (checkFirst) {
      if (auto checked = checkFirst(); !checked) {
        return checked;
      }
    }
    return writeDirectly(target.path, produce);
  }
  auto created = createBeside(target.path);
  if (!created) {
    return std::unexpected(created.error());
  }
  const std::string temporary = created->path();
  if (auto swapped = fillAndSwap(*created, target.path, produce); !swapped) {
    (void)larder::removeFile(temporary);
    return swapped;
  }
  return larder::syncDir(larder::parentDir(target.path));
}
