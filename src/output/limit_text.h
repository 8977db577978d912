// SPDX-License-Identifier: MIT
// The texts of the four limits in a listing's table, and byte counts with
// binary units.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "output/short_text.h"

// The four limits of a row in their fixed order: Cpu, Pmem, Smem, Nproc.
using LimitValues = std::array<int64_t, 4>;

// Table texts of the four limits: decimals; with human 2 a "%" after the cpu
// and prettyByteSize for pmem and smem; any value 0 is "unlimited".
[[nodiscard]] std::array<std::string, 4> formatOutputData(int64_t cpu, int64_t pmem, int64_t smem,
                                                          int64_t nproc, int64_t human);

// The texts of formatOutputData, built in place for the rows of a listing.
[[nodiscard]] std::array<Cell, 4> limitCells(const LimitValues& limits, int64_t human);

// A byte count with a binary unit: "%3.1f" of the count scaled by 1024 until it
// is below 1024, then "", "Ki", … "Zi", then "B" (1536 is "1.5KiB").
[[nodiscard]] std::string prettyByteSize(int64_t bytes);
