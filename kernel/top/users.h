// SPDX-License-Identifier: MIT
// Uid to user name for every row of a refresh: the user database is read
// whole once (one pass, not one lookup per uid, which for a passwd file of
// 10,000 users would read it 10,000 times) and again only when /etc/passwd
// changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kf::top {

class UserNames {
 public:
  // Reads the user database when it is new or changed.
  void refresh();
  // The name of uid, as `wardctl list-user` shows it: "default" for
  // container 0, the uid in decimal when it has no user.
  std::string name(uint32_t uid) const;

 private:
  std::unordered_map<uint32_t, std::string> names_;
  bool loaded_ = false;
  ino_t inode_ = 0;
  int64_t size_ = -1;
  int64_t mtime_ = -1;
};

}  // namespace kf::top
