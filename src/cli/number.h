// SPDX-License-Identifier: MIT
// Decimal integers as the command line and standard input give them: an
// optional sign, then ASCII digits, within the signed 64-bit range. Nothing
// else is accepted: no blanks, no base prefix, no digit separators.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

// Fails with `parsing integer "TEXT": invalid syntax` or
// `parsing integer "TEXT": value out of range`, TEXT being the input as given.
[[nodiscard]] Result<int64_t> parseInt64(std::string_view text);
