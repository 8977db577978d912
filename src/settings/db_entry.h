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

// Each limit of kLimitKinds (common/entry_fields.h) and its member, in the
// same order: limit i is field i + 1 of kEntryFieldNames and of the stored
// record, whose field 0 is the Id.
struct LimitField {
  std::string_view name;
  int64_t dbEntry::*member;
  int64_t highest;  // the largest value the facility holds

  constexpr LimitField(const LimitKind& kind, int64_t dbEntry::*m)
      : name(kind.field), member(m), highest(kind.highest) {}
};
inline constexpr std::array<LimitField, kLimitCount> kLimitFields{{
    {kLimitKinds[0], &dbEntry::Cpu},
    {kLimitKinds[1], &dbEntry::Pmem},
    {kLimitKinds[2], &dbEntry::Smem},
    {kLimitKinds[3], &dbEntry::Nproc},
}};

// The limits of entry, in the order of kLimitFields.
[[nodiscard]] constexpr LimitValues limitValues(const dbEntry& entry) {
  LimitValues values{};
#pragma GCC unroll 8  // each member known: straight-line code on every row of a listing
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = entry.*kLimitFields[i].member;
  }
  return values;
}

// An entry of container id with every limit -1 (not set).
[[nodiscard]] constexpr dbEntry unsetEntry(uint32_t id = 0) {
  dbEntry entry{id};
  for (const LimitField& field : kLimitFields) {
    entry.*field.member = -1;
  }
  return entry;
}
// The entry of the default container 0 with each limit's builtin value.
[[nodiscard]] constexpr dbEntry builtinEntry() {
  dbEntry entry{};
  for (size_t i = 0; i < kLimitCount; ++i) {
    entry.*kLimitFields[i].member = kLimitKinds[i].builtin;
  }
  return entry;
}

// The entry a stored record or an import entry starts from before its fields
// are read: Id 0, and each limit as a record that lacks it reads.
[[nodiscard]] constexpr dbEntry absentEntry() {
  dbEntry entry{};
  for (size_t i = 0; i < kLimitCount; ++i) {
    entry.*kLimitFields[i].member = kLimitsWhenAbsent[i];
  }
  return entry;
}

// The value in force of one limit: its own, or the default's where it is -1.
[[nodiscard]] constexpr int64_t withDefault(int64_t value, int64_t deflt) {
  return value != -1 ? value : deflt;
}

// The settings in force of entry: every -1 limit replaced by the defaults'.
[[nodiscard]] constexpr dbEntry withDefaults(const dbEntry& entry, const dbEntry& defaults) {
  dbEntry inForce = entry;
#pragma GCC unroll 8
  for (const LimitField& field : kLimitFields) {
    inForce.*field.member = withDefault(entry.*field.member, defaults.*field.member);
  }
  return inForce;
}
