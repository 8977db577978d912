// SPDX-License-Identifier: MIT
// The limits a container has, in their fixed order, and the names of the
// fields of its stored settings: the id, then the limits; a name's place is
// also the number of its field in the stored record. The names name the
// fields of the stored record's definition, the members of the export file
// and the keys of a listing's JSON records; the rest of a row says how the
// limit is given on the command line and shown in a listing. Every folder
// that reads, writes or shows a limit takes it from here, so a new limit is
// a row here (whenAbsent -1), its member in dbEntry (settings/db_entry.h) and
// its field of the facility's settings (limits/rules.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// How a limit's value is read from the command line and shown in a table.
enum class LimitUnit {
  Percent,  // "50", "50%" and " 50 % "; a table of short numbers adds "%"
  Count,    // one decimal integer
  Bytes,    // a memory size ("512M", "2g"); a table of short numbers shows binary units
};

struct LimitKind {
  std::string_view field;   // the stored field, the export member and the JSON key
  std::string_view option;  // the command-line option, without its "--"
  std::string_view title;   // the column's title in a listing
  std::string_view help;    // the option's text in the usage
  LimitUnit unit;
  int64_t highest;  // the largest value the facility holds: cpu and nproc are 32-bit there
  int64_t builtin;  // the default container's value when none is stored (0: unlimited)
  // What a stored record or an import entry written before this kind existed
  // reads as: 0 (unlimited) for the first four kinds, which every record has
  // held from the start; -1 (not set: follow container 0) for every kind added
  // later, so that no container stored before it turns unlimited.
  int64_t whenAbsent;
};

inline constexpr auto kLimitKinds = std::to_array<LimitKind>({
    {"Cpu", "cpu", "CPU", "limit CPU usage in percentage; 100% is one core", LimitUnit::Percent,
     INT32_MAX, 100, 0},
    {"Pmem", "pmem", "PMEM", "limit physical memory usage for applications inside WARD",
     LimitUnit::Bytes, INT64_MAX, 2147483648, 0},
    {"Smem", "smem", "SMEM", "limit swap (virtual memory) for applications inside WARD",
     LimitUnit::Bytes, INT64_MAX, 2147483648, 0},
    {"Nproc", "nproc", "NPROC", "limit number of processes", LimitUnit::Count, INT32_MAX, 16, 0},
});

inline constexpr size_t kLimitCount = kLimitKinds.size();

// What a record lacking each kind reads as, in the order of kLimitKinds.
inline constexpr auto kLimitsWhenAbsent = [] {
  std::array<int64_t, kLimitCount> values{};
  for (size_t i = 0; i < kLimitCount; ++i) {
    values[i] = kLimitKinds[i].whenAbsent;
  }
  return values;
}();

// The limits of one container in the order of kLimitKinds.
using LimitValues = std::array<int64_t, kLimitCount>;

// The place of the limit whose option is `option` (kLimitCount: none).
[[nodiscard]] constexpr size_t limitIndex(std::string_view option) {
  for (size_t i = 0; i < kLimitCount; ++i) {
    if (kLimitKinds[i].option == option) {
      return i;
    }
  }
  return kLimitCount;
}

inline constexpr std::array<std::string_view, 1 + kLimitCount> kEntryFieldNames = [] {
  std::array<std::string_view, 1 + kLimitCount> names{"Id"};
  for (size_t i = 0; i < kLimitCount; ++i) {
    names[i + 1] = kLimitKinds[i].field;
  }
  return names;
}();
