// SPDX-License-Identifier: MIT
// What the command line hands to the command operations: the limit option
// values and the output and locking flags.
#pragma once

#include <cstdint>

#include "common/entry_fields.h"
#include "output/envelope.h"

// Every limit -1: none given.
[[nodiscard]] constexpr LimitValues noLimitValues() {
  LimitValues all{};
  all.fill(-1);
  return all;
}

// Limit option values, one per limit in the order of kLimitKinds. -1: not
// given (the stored or default setting stays in force); 0: unlimited.
struct limitOpts {
  LimitValues values = noLimitValues();
  bool unlimited = false;
  bool forceSave = false;
};

// No limit option given: what apply and apply-user pass to setCtl.
inline constexpr limitOpts noLimitOpts{};

struct cliFlags {
  OutputMode mode = OutputMode::Plain;  // from --json and --human, chosen once
  bool nowait = false;
  bool extendedInfo = false;
};
