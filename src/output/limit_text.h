// SPDX-License-Identifier: MIT
// The texts of the limits in a listing's table.
#pragma once

#include <array>
#include <cstdint>

#include "common/entry_fields.h"
#include "output/short_text.h"

// Table texts of the limits, in the order of kLimitKinds: decimals; with
// short numbers a "%" after a percentage and a byte count with a binary unit
// ("%3.1f" of the count scaled by 1024 until it is below 1024, then "", "Ki",
// … "Zi", then "B": 1536 is "1.5KiB"); any value 0 is "unlimited".
[[nodiscard]] std::array<Cell, kLimitCount> limitCells(const LimitValues& limits,
                                                       bool shortNumbers);
