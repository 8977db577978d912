// User names for listings. A small listing asks the user database once per
// row; a large one reads the database once into a map and asks only for the
// uids the map does not hold, so that directory services still answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class UserNames {
 public:
  // expectedLookups: how many rows will ask; decides whether to read the
  // whole user database up front.
  explicit UserNames(size_t expectedLookups);

  // The login name of uid, or uid in decimal when it has none; valid until
  // the next call.
  std::string_view nameOrId(uint32_t uid);

 private:
  bool preloaded_ = false;
  std::unordered_map<uint32_t, std::string> names_;
  std::string looked_;  // the last name looked up one by one
};
