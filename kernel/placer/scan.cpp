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

// The three ids of a "Uid:" line, and the number of "Threads:".
int parseStatus(std::string_view text, Ids& ids, int64_t* threads) {
  // "Name:" holds the process's own name, which might contain "\nUid:": the
  // kernel escapes a newline in it, so the line found is the real one.
  const size_t at = text.find("\nUid:\t");
  if (at == std::string_view::npos) {
    return EIO;
  }
  const std::string_view line = text.substr(at + 6, text.find('\n', at + 6) - (at + 6));
  const auto fields = words(line, '\t');
  if (fields.size() < 3 || !parseUid(fields[0], ids.ruid) || !parseUid(fields[1], ids.euid) ||
      !parseUid(fields[2], ids.suid)) {
    return EIO;
  }
  if (threads != nullptr) {
    *threads = 1;
    if (const size_t t = text.find("\nThreads:\t"); t != std::string_view::npos) {
      const std::string_view count = text.substr(t + 10, text.find('\n', t + 10) - (t + 10));
      if (!parseInt(count, *threads)) {
        *threads = 1;
      }
    }
  }
  return 0;
}

}  // namespace

int readIds(pid_t pid, Ids& ids) {
  // Threads: comes after the Uid:, Gid:, FDSize:, Groups: and NS lines and
  // the memory figures, well within 4 KiB; a name is at most 64 bytes,
  // escaped.
  char buffer[4096];
  std::string_view text;
  if (const int err = readStatus(pid, buffer, sizeof buffer, text); err != 0) {
    return err;
  }
  int64_t threads = 1;
  ids = Ids{};
  if (const int err = parseStatus(text, ids, &threads); err != 0) {
    return err;
  }
  ids.dead = text.find("\nState:\tZ") != std::string_view::npos && threads <= 1;
  if (threads <= 1 || ids.root()) {
    return 0;
  }
  const std::string dir = "/proc/" + decimal(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (tasks == nullptr) {
    return errno;
  }
  while (const dirent* entry = ::readdir(tasks)) {
    uint32_t tid = 0;
    if (!parseIdName(entry->d_name, tid) || tid == static_cast<uint32_t>(pid)) {
      continue;
    }
    const std::string path = dir + "/" + entry->d_name + "/status";
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ssize_t got = -1;
    if (file.valid()) {
      do {
        got = ::read(file.get(), buffer, sizeof buffer);
      } while (got < 0 && errno == EINTR);
    }
    Ids task;
    if (got > 0 && parseStatus(std::string_view(buffer, size_t(got)), task, nullptr) == 0 &&
        task.root()) {
      ids.rootThread = true;
      break;
    }
  }
  ::closedir(tasks);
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

bool ProcScan::next(pid_t& pid, Ids& ids) {
  while (const dirent* entry = ::readdir(dir_)) {
    uint32_t id = 0;
    if (entry->d_type != DT_DIR || !parseIdName(entry->d_name, id) || id == 0 || id > INT32_MAX) {
      continue;
    }
    pid = static_cast<pid_t>(id);
    if (readIds(pid, ids) == 0 && !ids.dead) {
      return true;
    }
  }
  return false;
}

}  // namespace kf::placer
