// SPDX-License-Identifier: MIT
#include "common/users.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Entries with long member lists or many fields can outgrow any fixed buffer;
// the buffer doubles on ERANGE up to this bound, so a broken service cannot
// make the lookup allocate without end.
constexpr size_t kMaxBuffer = size_t{1} << 24;

size_t initialBuffer() {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  return suggested > 0 ? static_cast<size_t>(suggested) : 1024;
}

// Calls lookup(entry, buffer, size, result) until the buffer is large enough;
// on success fills in the login name and uid and returns true.
template <class Lookup>
bool lookUp(Lookup lookup, std::string* name, uid_t* uid) {
  std::vector<char> buffer(initialBuffer());
  while (true) {
    passwd entry{};
    passwd* result = nullptr;
    const int err = lookup(&entry, buffer.data(), buffer.size(), &result);
    if (err == ERANGE && buffer.size() < kMaxBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || result == nullptr) {
      return false;
    }
    *name = result->pw_name != nullptr ? result->pw_name : "";
    *uid = result->pw_uid;
    return true;
  }
}

}  // namespace

int64_t getSystemUserId(const std::string& name) {
  // The C interface would stop at a NUL and look up another name.
  if (name.find('\0') != std::string::npos) {
    return -1;
  }
  std::string found;
  uid_t uid = 0;
  const bool ok = lookUp(
      [&](passwd* entry, char* buf, size_t size, passwd** result) {
        return getpwnam_r(name.c_str(), entry, buf, size, result);
      },
      &found, &uid);
  return ok ? static_cast<int64_t>(uid) : -1;
}

std::string getSystemUserName(int64_t uid) {
  // A number outside the uid range names no user; narrowing it would name another.
  if (uid < 0 || uid > std::numeric_limits<uid_t>::max()) {
    return "";
  }
  std::string found;
  uid_t foundUid = 0;
  const bool ok = lookUp(
      [&](passwd* entry, char* buf, size_t size, passwd** result) {
        return getpwuid_r(static_cast<uid_t>(uid), entry, buf, size, result);
      },
      &found, &foundUid);
  return ok ? found : "";
}
