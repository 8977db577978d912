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

}  // namespace

int readUids(pid_t pid, uint32_t& ruid, uint32_t& euid) {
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
  // The Uid: line comes within the first kilobyte (after Name, Umask, State,
  // Tgid, Ngid, Pid, PPid, TracerPid); a name is at most 64 bytes, escaped.
  char buffer[2048];
  ssize_t got;
  do {
    got = ::read(file.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return errno;
  }
  const std::string_view text(buffer, static_cast<size_t>(got));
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
