// SPDX-License-Identifier: MIT
// The walks that carry stored settings to many facility containers at once:
// the defaults to every container without a stored entry, the facility made
// to hold exactly the stored containers, and every stored entry re-applied.
// A command stops at the first refusal and reports it; apply-all goes on
// past a container the facility refuses and reports the first refusal at the
// end, so that one container that cannot hold limits (a masked user slice)
// leaves no other container without its own; finishing an unfinished change
// goes on past a refusal silently, so that every other container still comes
// to hold what is stored.
#pragma once

#include "common/error.h"
#include "facility/records.h"
#include "limits/audit.h"
#include "settings/settings_db.h"

struct libward;

enum class OnRefusal { Stop, GoOnAndReport, GoOn };

// After a change of the default container: every facility container without
// a stored entry follows the new defaults (settings) at once. A refusal is
// "set limits error TEXT for id 0": the change carried is container 0's.
[[nodiscard]] Result<void> applyDefaultsToUnstored(libward* handle, SettingsDb& db,
                                                   const LibWardSettings& settings,
                                                   AuditTrail& trail, OnRefusal refusal);

// apply-all: applies container 0 and removes every facility container that
// has no stored entry.
[[nodiscard]] Result<void> matchFacilityToDatabase(libward* handle, const dbEntry& defaults,
                                                   SettingsDb& db, AuditTrail& trail,
                                                   OnRefusal refusal);

// Applies every stored entry but the default container's, merged with the
// default entry, in id order. The entries are decoded as they are applied,
// after a walk that checks them all: a value that cannot be read fails the
// call before anything is applied. Only this walk takes GoOnAndReport.
[[nodiscard]] Result<void> applyStoredEntries(libward* handle, SettingsDb& db,
                                              const dbEntry& defaults, AuditTrail& trail,
                                              OnRefusal refusal = OnRefusal::Stop);
