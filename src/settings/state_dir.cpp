// SPDX-License-Identifier: MIT
#include "settings/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

namespace {

// More links than this on one walk is a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

// An owned directory descriptor of the walk.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirFd& operator=(DirFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~DirFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void appendParts(std::deque<std::string>& parts, std::string_view path, bool front) {
  std::deque<std::string> found;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") {
      found.emplace_back(part);
    }
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  if (front) {
    parts.insert(parts.begin(), found.begin(), found.end());
  } else {
    parts.insert(parts.end(), found.begin(), found.end());
  }
}

Result<DirFd> openDir(int at, const std::string& name, const std::string& shown) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(systemError("open", shown, errno));
  }
  return DirFd(fd);
}

bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// A directory above the state directory: nobody but root and this user may
// rename or replace what it holds.
Result<void> checkAncestor(const std::string& dir, const std::string& shown, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(systemError("stat", shown, errno));
  }
  if (!trustedOwner(st.st_uid)) {
    return fail(format("unsafe state directory %s: %s is owned by uid %ju", dir.c_str(),
                       shown.c_str(), static_cast<uintmax_t>(st.st_uid)));
  }
  // In a sticky directory others may add names but not rename or remove ours.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(format("unsafe state directory %s: %s is writable by %s (mode %04o)", dir.c_str(),
                       shown.c_str(), (st.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                       static_cast<unsigned>(st.st_mode & 07777)));
  }
  return {};
}

Result<void> checkStateDir(const std::string& dir, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(systemError("stat", dir, errno));
  }
  const auto euid = static_cast<uintmax_t>(::geteuid());
  if (st.st_uid != ::geteuid()) {
    // Run by someone other than the directory's owner: most often a user
    // who is not root, for whom the directory is not unsafe but not theirs.
    if (euid != 0) {
      return fail(format("state directory %s belongs to uid %ju: wardctl must run as root or as "
                         "the directory's owner, not as uid %ju",
                         dir.c_str(), static_cast<uintmax_t>(st.st_uid), euid));
    }
    return fail(format("unsafe state directory %s: owned by uid %ju, not by uid %ju", dir.c_str(),
                       static_cast<uintmax_t>(st.st_uid), euid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(format("unsafe state directory %s: writable by %s (mode %04o)", dir.c_str(),
                       (st.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                       static_cast<unsigned>(st.st_mode & 07777)));
  }
  return {};
}

}  // namespace

Result<larder::DirAnchor> openStateDir(larder::FileSystem& files, const std::string& dir) {
  const bool absolute = dir.starts_with('/');
  std::string shown = absolute ? "/" : ".";
  auto current = openDir(AT_FDCWD, shown, shown);
  if (!current) {
    return passOn(current);
  }
  std::deque<std::string> parts;
  appendParts(parts, dir, false);
  if (parts.empty()) {
    // The root or the working directory itself holds the state.
    if (auto safe = checkStateDir(dir, current->get()); !safe) {
      return passOn(safe);
    }
    return larder::DirAnchor(files, dir, current->release());
  }
  if (auto safe = checkAncestor(dir, shown, current->get()); !safe) {
    return passOn(safe);
  }
  int links = 0;
  while (!parts.empty()) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    const std::string next = shown == "/" ? "/" + name : shown + "/" + name;
    struct stat st {};
    if (::fstatat(current->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(systemError("stat", next, errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (!trustedOwner(st.st_uid)) {
        return fail(format("unsafe state directory %s: %s is a symbolic link owned by uid %ju",
                           dir.c_str(), next.c_str(), static_cast<uintmax_t>(st.st_uid)));
      }
      if (++links > kMaxLinks) {
        return std::unexpected(systemError("open", dir, ELOOP));
      }
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(current->get(), name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        return std::unexpected(systemError("readlink", next, n < 0 ? errno : ENAMETOOLONG));
      }
      target.resize(static_cast<size_t>(n));
      appendParts(parts, target, true);
      if (target.starts_with('/')) {
        shown.assign(1, '/');
        current = openDir(AT_FDCWD, "/", "/");
        if (!current) {
          return passOn(current);
        }
      }
      continue;
    }
    auto opened = openDir(current->get(), name, next);
    if (!opened) {
      return passOn(opened);
    }
    auto safe = parts.empty() ? checkStateDir(dir, opened->get())
                              : checkAncestor(dir, next, opened->get());
    if (!safe) {
      return passOn(safe);
    }
    current = std::move(opened);
    shown = next;
  }
  return larder::DirAnchor(files, dir, current->release());
}
