// SPDX-License-Identifier: MIT
// How a container's settings are resolved. The database keeps, for every
// container but the default container 0, only what differs from container 0;
// every unset field (-1) follows the default container, also when it changes
// later. Pure functions, no failure.
#pragma once

#include <cstdint>

#include "facility/records.h"
#include "settings/db_entry.h"

// The entry to store for container `id` after a set or apply with the option
// values `options` (one per limit, -1: not given). `defaults` is the default
// container's effective entry (never -1), `stored` the container's own entry
// (every limit -1 when it has none). The result's Id is the low 32 bits of id.
dbEntry resolveEntry(int64_t id, const LimitValues& options, bool forceSave,
                     const dbEntry& defaults, const dbEntry& stored);

// The settings to apply for a merged entry: each -1 takes the default's value.
LibWardSettings opts2LibWardSettingsDefault(const dbEntry& entry, const dbEntry& defaults);

// The same for an entry read back from the database.
LibWardSettings dbEntry2LibWardSettingsDefault(const dbEntry& stored, const dbEntry& defaults);

// The limits a facility record holds, its 32-bit cpu and nproc widened with
// their sign, in the order of kLimitKinds.
[[nodiscard]] LimitValues limitsOf(const WardUserStat& stat);
