// SPDX-License-Identifier: MIT
// The stored settings of one container.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/entry_fields.h"

// In every limit -1 means not set (inherit from the default container) and 0
// means unlimited. The field names double as JSON keys.
struct dbEntry {
  uint32_t Id = 0;
  int64_t Cpu = 0;
  int64_t Pmem = 0;
  int64_t Smem = 0;
  int64_t Nproc = 0;

  bool operator==(const dbEntry&) const = default;
};

// The four limits of a dbEntry in their fixed order: limit i is field i + 1
// of kEntryFieldNames and of the stored record, whose field 0 is the Id.
struct LimitField {
  std::string_view name;
  int64_t dbEntry::*member;
  int64_t highest;  // the largest value the facility holds: cpu and nproc are 32-bit there
};
inline constexpr std::array<LimitField, 4> kLimitFields{{
    {kEntryFieldNames[1], &dbEntry::Cpu, INT32_MAX},
    {kEntryFieldNames[2], &dbEntry::Pmem, INT64_MAX},
    {kEntryFieldNames[3], &dbEntry::Smem, INT64_MAX},
    {kEntryFieldNames[4], &dbEntry::Nproc, INT32_MAX},
}};

// The four limits of entry, in the order of kLimitFields.
[[nodiscard]] constexpr std::array<int64_t, 4> limitValues(const dbEntry& entry) {
  std::array<int64_t, 4> values{};
#pragma GCC unroll 4  // each member known: straight-line code on every row of a listing
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = entry.*kLimitFields[i].member;
  }
  return values;
}

// The value in force of one limit: its own, or the default's where it is -1.
[[nodiscard]] constexpr int64_t withDefault(int64_t value, int64_t deflt) {
  return value != -1 ? value : deflt;
}

// The settings in force of entry: every -1 limit replaced by the defaults'.
[[nodiscard]] constexpr dbEntry withDefaults(const dbEntry& entry, const dbEntry& defaults) {
  dbEntry inForce = entry;
#pragma GCC unroll 4
  for (const LimitField& field : kLimitFields) {
    inForce.*field.member = withDefault(entry.*field.member, defaults.*field.member);
  }
  return inForce;
}
