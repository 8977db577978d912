// SPDX-License-Identifier: MIT
#include "users.h"

#include <pwd.h>
#include <sys/stat.h>

#include "../text.h"

namespace kf::top {

void UserNames::refresh() {
  struct stat st {};
  const bool seen = ::stat("/etc/passwd", &st) == 0;
  const int64_t mtime = seen ? int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec : -1;
  if (loaded_ && seen && st.st_ino == inode_ && st.st_size == size_ && mtime == mtime_) {
    return;
  }
  names_.clear();
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    names_.try_emplace(entry->pw_uid, entry->pw_name);  // the first of a uid wins, as getpwuid's
  }
  ::endpwent();
  loaded_ = true;
  inode_ = seen ? st.st_ino : 0;
  size_ = seen ? st.st_size : -1;
  mtime_ = mtime;
}

std::string UserNames::name(uint32_t uid) const {
  if (uid == 0) {
    return "default";
  }
  const auto found = names_.find(uid);
  return found != names_.end() && !found->second.empty() ? found->second : decimal(uid);
}

}  // namespace kf::top
