// SPDX-License-Identifier: MIT
// User names for listings. A small listing asks the user database once per
// uid; a large one reads the database once and asks one by one only for the
// uids it does not hold, so that directory services still answer. Every answer
// is kept for the run, as a listing asks for each row's name twice (a table
// measures its rows before it prints them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class UserNames {
 public:
  // expectedLookups: how many rows will ask; decides whether to read the
  // whole user database up front.
  explicit UserNames(size_t expectedLookups);

  // The login name of uid, or uid in decimal when it has none; valid until
  // the next call.
  std::string_view nameOrId(uint32_t uid);

 private:
  static constexpr uint32_t kNoName = UINT32_MAX;
  uint32_t keep(std::string_view name);

  std::string names_;  // every name kept, each ended by '\0'
  std::vector<std::pair<uint32_t, uint32_t>> read_;  // uid, place in names_; by uid
  std::unordered_map<uint32_t, uint32_t> asked_;     // uid, place or kNoName
  std::string id_;                                   // the last uid shown as its id
};
