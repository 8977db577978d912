#include "limits/user_names.h"

#include <pwd.h>

#include "common/users.h"

namespace {
// Below this many rows one lookup per row is cheaper than reading every user.
constexpr size_t kPreloadFrom = 64;
}  // namespace

UserNames::UserNames(size_t expectedLookups) {
  if (expectedLookups < kPreloadFrom) {
    return;
  }
  preloaded_ = true;
  setpwent();
  while (const passwd* pw = getpwent()) {
    // The first entry for a uid wins, as it does for a lookup by uid. An
    // entry without a name is shown by its id, as a lookup would show it.
    if (pw->pw_name != nullptr && pw->pw_name[0] != '\0') {
      names_.try_emplace(pw->pw_uid, pw->pw_name);
    }
  }
  endpwent();
}

std::string_view UserNames::nameOrId(uint32_t uid) {
  if (preloaded_) {
    if (auto it = names_.find(uid); it != names_.end()) {
      return it->second;
    }
  }
  looked_ = getSystemUserName(uid);
  if (looked_.empty()) {
    looked_ = std::to_string(uid);
  }
  return looked_;
}
