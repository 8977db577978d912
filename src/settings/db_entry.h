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
