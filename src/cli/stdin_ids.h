// SPDX-License-Identifier: MIT
// User ids read from standard input by apply-many and destroy-many: one
// decimal id per line, blank lines skipped.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error.h"

// Reads fd to its end and calls action with every id in order; the first
// error, of a line or of the action, ends the reading and is returned.
[[nodiscard]] Result<void> forEachStdinId(int fd,
                                          const std::function<Result<void>(int64_t)>& action);
