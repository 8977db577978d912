// SPDX-License-Identifier: MIT
#include "scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../text.h"
#include "../tree.h"

namespace kf::placer {

namespace {

bool parseUid(std::string_view text, uint32_t& out) {
  int64_t value = 0;
  if (!parseInt(text, value) || value < 0 || value > UINT32_MAX) {
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

// The start of /proc/PID/status, up to size bytes.
int readStatus(pid_t pid, char* buffer, size_t size, std::string_view& text) {
  char path[32];
  std::memcpy(path, "/proc/", 6);
  char* end = path + 6;
  const std::string name = decimal(pid);
  std::memcpy(end, name.data(), name.size());
  std::memcpy(end + name.size(), "/status", 8);
  Fd file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    return errno;
  }
  ssize_t got;
  do {
    got = ::read(file.get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return errno;
  }
  text = std::string_view(buffer, static_cast<size_t>(got));
  return 0;
}

}  // namespace

int readUids(pid_t pid, uint32_t& ruid, uint32_t& euid) {
  // The Uid: line comes within the first kilobyte (after Name, Umask, State,
  // Tgid, Ngid, Pid, PPid, TracerPid); a name is at most 64 bytes, escaped.
  char buffer[2048];
  std::string_view text;
  if (const int err = readStatus(pid, buffer, sizeof buffer, text); err != 0) {
    return err;
  }
  // "Name:" holds the process's own name, which might contain "\nUid:": the
  // kernel escapes a newline in it, so the line found is the real one.
  const size_t at = text.find("\nUid:\t");
  if (at == std::string_view::npos) {
    return EIO;
  }
  const std::string_view line = text.substr(at + 6, text.find('\n', at + 6) - (at + 6));
  const auto fields = words(line, '\t');
  if (fields.size() < 2 || !parseUid(fields[0], ruid) || !parseUid(fields[1], euid)) {
    return EIO;
  }
  return 0;
}

bool processDead(pid_t pid) {
  // Threads: comes after the Uid:, Gid:, FDSize:, Groups: and NS lines and
  // the memory figures, well within 4 KiB. A newline in the name is escaped,
  // so each line found is the kernel's.
  char buffer[4096];
  std::string_view text;
  if (const int err = readStatus(pid, buffer, sizeof buffer, text); err != 0) {
    return err == ENOENT || err == ESRCH;
  }
  return text.find("\nState:\tZ") != std::string_view::npos &&
         (text.find("\nThreads:\t1\n") != std::string_view::npos ||
          text.find("\nThreads:\t0\n") != std::string_view::npos);
}

ProcScan::~ProcScan() {
  if (dir_ != nullptr) {
    ::closedir(dir_);
  }
}

int ProcScan::open() {
  dir_ = ::opendir("/proc");
  return dir_ != nullptr ? 0 : errno;
}

bool ProcScan::next(pid_t& pid, uint32_t& ruid, uint32_t& euid) {
  while (const dirent* entry = ::readdir(dir_)) {
    uint32_t id = 0;
    if (entry->d_type != DT_DIR || !parseIdName(entry->d_name, id) || id == 0 || id > INT32_MAX) {
      continue;
    }
    pid = static_cast<pid_t>(id);
    if (readUids(pid, ruid, euid) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace kf::placer
