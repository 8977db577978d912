// The stored settings of one container.
#pragma once

#include <cstdint>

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

// The value in force of one limit: its own, or the default's where it is -1.
[[nodiscard]] constexpr int64_t withDefault(int64_t value, int64_t deflt) {
  return value != -1 ? value : deflt;
}

// The settings in force of entry: every -1 limit replaced by the defaults'.
[[nodiscard]] constexpr dbEntry withDefaults(const dbEntry& entry, const dbEntry& defaults) {
  return {entry.Id, withDefault(entry.Cpu, defaults.Cpu), withDefault(entry.Pmem, defaults.Pmem),
          withDefault(entry.Smem, defaults.Smem), withDefault(entry.Nproc, defaults.Nproc)};
}
