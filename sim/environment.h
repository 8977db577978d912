// SPDX-License-Identifier: MIT
// What the simulator takes from its environment. Every variable is read when
// a call needs it, so a test may change them between calls; only
// WARD_SIM_VOLATILE is read once, by kiln_init.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// WARD_SIM_STATE, or /var/lib/ward-sim/state when unset.
std::string statePath();

// True when the variable holds exactly "1".
bool envIsOne(const char* name);

// Appends line and a newline to the file WARD_SIM_LOG names, with one write
// in append mode so that lines of concurrent processes never mix. Without
// the variable, or when the file cannot be opened, nothing is logged. errno
// is left as it was.
void logCall(std::string_view line);

// The code of the first rule of WARD_SIM_FAIL that matches op and id (the id
// written as the call log writes it), or 0 when none does. The variable holds
// comma-separated rules OP:ID:CODE; ID may be "*" for any id; CODE is a
// nonzero 32-bit integer. Malformed rules are skipped.
int faultCode(std::string_view op, std::string_view id);

// Whether WARD_SIM_KILL names this call, "OP:ID" (ID as the call log writes
// it): the simulator then kills its process with SIGKILL once the call has
// changed the state, so that a test can stop a run at a point it names,
// after a given container.
bool killAfter(std::string_view op, std::string_view id);

}  // namespace sim
