// SPDX-License-Identifier: MIT
#include "settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "../text.h"
#include "../tree.h"

namespace kf::placer {

bool parseUid(std::string_view text, uint32_t& out) {
  int64_t value = 0;
  if (!parseInt(text, value) || value < 1 || value > 4294967294) {
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

namespace {

// The settings file decides whose processes are moved, so it must be root's
// and writable by nobody else, like /etc/wardctl/kernel-tree. Its lines are
// "first-uid N" and "last-uid N" (blanks and tabs between the words, '#'
// starts a comment); a value it leaves out stays as range holds it.
bool readSettings(Range& range, std::string& error) {
  Fd file(::open(kSettingsFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      return true;
    }
    error = std::string(kSettingsFile) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    error = std::string(kSettingsFile) + ": must be a regular file of root's that only root may write";
    return false;
  }
  std::string text;
  if (const int err = readOpenedText(file.get(), text); err != 0) {
    error = std::string(kSettingsFile) + ": " + std::strerror(err);
    return false;
  }
  Range read = range;
  int number = 0;
  for (std::string_view line : words(text, '\n')) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::vector<std::string_view> fields;
    for (std::string_view word : words(line)) {
      for (std::string_view part : words(word, '\t')) {
        fields.push_back(part);
      }
    }
    if (fields.empty()) {
      continue;
    }
    uint32_t value = 0;
    if (fields.size() != 2 || !parseUid(fields[1], value) ||
        (fields[0] != "first-uid" && fields[0] != "last-uid")) {
      error = std::string(kSettingsFile) + ": line " + std::to_string(number) +
              ": expected \"first-uid N\" or \"last-uid N\" with N from 1 to 4294967294";
      return false;
    }
    (fields[0] == "first-uid" ? read.first : read.last) = value;
  }
  range = read;
  return true;
}

// The first uid of users, as useradd takes it from /etc/login.defs
// ("UID_MIN N"; 1000 where it says nothing).
uint32_t firstUserUid() {
  std::string text;
  uint32_t first = 1000;
  if (readText(AT_FDCWD, "/etc/login.defs", text) != 0) {
    return first;
  }
  for (const std::string_view line : words(text, '\n')) {
    std::vector<std::string_view> fields;
    for (std::string_view word : words(line)) {
      for (std::string_view part : words(word, '\t')) {
        fields.push_back(part);
      }
    }
    uint32_t value = 0;
    if (fields.size() >= 2 && fields[0] == "UID_MIN" && parseUid(fields[1], value)) {
      first = value;
    }
  }
  return first;
}

}  // namespace

// A range must hold users only: placing a system account's processes (a
// message bus, a database) would limit the host's own services by a user's
// container.
bool checkRange(const Range& range, std::string& error) {
  if (range.first > range.last) {
    error = "the first user uid " + std::to_string(range.first) + " lies above the last, " +
            std::to_string(range.last);
    return false;
  }
  if (const uint32_t users = firstUserUid(); range.first < users) {
    error = "first-uid " + std::to_string(range.first) + " takes in system accounts: users start at " +
            std::to_string(users) + " (UID_MIN of /etc/login.defs)";
    return false;
  }
  uint32_t nobody = 65534;
  if (const passwd* entry = ::getpwnam("nobody"); entry != nullptr) {
    nobody = entry->pw_uid;
  }
  if (range.has(nobody)) {
    error = "the range " + std::to_string(range.first) + " to " + std::to_string(range.last) +
            " takes in nobody (" + std::to_string(nobody) + ")";
    return false;
  }
  return true;
}

bool resolveRange(const Overrides& overrides, const Range& base, Range& range, std::string& error) {
  Range read = base;
  bool good = true;
  if (!(overrides.hasFirst && overrides.hasLast)) {
    good = readSettings(read, error);
    if (good && !checkRange(read, error)) {
      error = std::string(kSettingsFile) + ": " + error;
      good = false;
    }
    if (!good) {
      read = base;
    }
  }
  if (overrides.hasFirst) {
    read.first = overrides.range.first;
  }
  if (overrides.hasLast) {
    read.last = overrides.range.last;
  }
  range = read;
  return good;
}

}  // namespace kf::placer
