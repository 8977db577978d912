// SPDX-License-Identifier: MIT
#include "limits/user_names.h"

#include <pwd.h>

#include <algorithm>

#include "common/users.h"

namespace {
// Below this many rows one lookup per row is cheaper than reading every user.
constexpr size_t kPreloadFrom = 64;
}  // namespace

UserNames::UserNames(size_t expectedLookups) {
  if (expectedLookups < kPreloadFrom) {
    return;
  }
  setpwent();
  while (const passwd* pw = getpwent()) {
    // An entry without a name is shown by its id, as a lookup would show it.
    if (pw->pw_name != nullptr && pw->pw_name[0] != '\0') {
      read_.emplace_back(pw->pw_uid, keep(pw->pw_name));
    }
  }
  endpwent();
  // The first entry for a uid wins, as it does for a lookup by uid.
  std::stable_sort(read_.begin(), read_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  read_.erase(std::unique(read_.begin(), read_.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              read_.end());
}

uint32_t UserNames::keep(std::string_view name) {
  const auto place = static_cast<uint32_t>(names_.size());
  names_.append(name);
  names_.push_back('\0');
  return place;
}

std::string_view UserNames::nameOrId(uint32_t uid) {
  uint32_t place = kNoName;
  const auto found = std::lower_bound(read_.begin(), read_.end(), std::pair{uid, uint32_t{0}});
  if (found != read_.end() && found->first == uid) {
    place = found->second;
  } else if (const auto asked = asked_.find(uid); asked != asked_.end()) {
    place = asked->second;
  } else {
    const std::string name = getSystemUserName(uid);
    place = name.empty() ? kNoName : keep(name);
    asked_.emplace(uid, place);
  }
  if (place != kNoName) {
    return names_.c_str() + place;
  }
  id_ = std::to_string(uid);
  return id_;
}
