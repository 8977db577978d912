// SPDX-License-Identifier: MIT
// The limit options of the commands that change limits (one per limit of
// kLimitKinds, read by its unit: --cpu, --nproc, --pmem, --smem; then
// --unlimited and --force-save) and the reading of their values into a
// limitOpts: -1 not given, 0 unlimited.
#pragma once

#include "cli/args.h"
#include "common/error.h"
#include "limits/options.h"

// Declares the options on command, after its own id argument: the limits in
// the order of their names, then --unlimited and --force-save.
void setOpts(Command& command);

// Reads the options of command after a successful parse; a command without
// them gives noLimitOpts. A bad number fails with the number's message, a
// newline and the usage text of command.
[[nodiscard]] Result<limitOpts> parseOpts(const Command& command);
