// SPDX-License-Identifier: MIT
// climits, climits-user and list-sessions: what the facility itself holds.
// Neither touches the settings database or its lock.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "limits/options.h"
#include "output/sink.h"

// The limits the facility holds for container id (-1: every container), with
// user names instead of ids when byName is set.
[[nodiscard]] Result<void> getLimits(Sink& out, int64_t id, bool byName, const cliFlags& flags);

// The facility's active sessions of container id (-1: of every container).
[[nodiscard]] Result<void> getSessions(Sink& out, const cliFlags& flags, int64_t id);
