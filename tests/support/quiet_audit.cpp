// SPDX-License-Identifier: MIT
// Linked into the test programs that run whole commands in-process: their
// audit lines go nowhere instead of into the system log of the test machine.
#include "limits/audit.h"

namespace {
const bool quiet = (auditToSystemLog(false), true);
}  // namespace
