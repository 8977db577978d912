// SPDX-License-Identifier: MIT
// The four limit kinds every stored record and export has held from the
// start, for tests that write their values out: whatever the test is about,
// a kind added later takes its part from the limit table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/db_entry.h"

inline constexpr size_t kFirstKinds = 4;

// The entry read from a stored record or an import entry that holds these
// limits and no later kind: each later kind reads as absent.
[[nodiscard]] inline dbEntry firstKindsEntry(uint32_t id, int64_t cpu = 0, int64_t pmem = 0,
                                             int64_t smem = 0, int64_t nproc = 0) {
  dbEntry entry = absentEntry();
  entry.Id = id;
  entry.Cpu = cpu;
  entry.Pmem = pmem;
  entry.Smem = smem;
  entry.Nproc = nproc;
  return entry;
}
