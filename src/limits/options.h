// SPDX-License-Identifier: MIT
// What the command line hands to the command operations: the limit option
// values and the output and locking flags.
#pragma once

#include <cstdint>

// Limit option values. -1: not given (the stored or default setting stays in
// force); 0: unlimited.
struct limitOpts {
  int64_t cpu = -1;    // percent of one core
  int64_t nproc = -1;  // number of processes
  int64_t pmem = -1;   // bytes of physical memory
  int64_t smem = -1;   // bytes of swap
  bool unlimited = false;
  bool forceSave = false;
};

// No limit option given: what apply and apply-user pass to setCtl.
inline constexpr limitOpts noLimitOpts{};

struct cliFlags {
  bool json = false;
  bool nowait = false;
  bool extendedInfo = false;
  int64_t human = 0;  // 0 plain, 2 table with short numbers, other values table
};
