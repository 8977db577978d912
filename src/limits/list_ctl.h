// SPDX-License-Identifier: MIT
// list and list-user: the stored settings of every container, each unset
// limit shown as the default container's effective value.
#pragma once

#include "common/error.h"
#include "limits/options.h"
#include "output/sink.h"
#include "settings/paths.h"

// Holds the lock shared; prints nothing unless every read succeeded.
[[nodiscard]] Result<void> listCtl(Sink& out, const StatePaths& paths, bool byName,
                                   const cliFlags& flags);
