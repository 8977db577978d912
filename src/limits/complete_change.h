// SPDX-License-Identifier: MIT
// Finishing a change that a run began and did not finish: it was killed, or
// the machine lost power, between its first change of the facility and its
// last. Every run that changes limits finishes such a change first, from the
// database, which the interrupted run had stored before it changed the
// facility; so does the boot unit's apply-all. A container whose value the
// facility refuses now gets its stored entry from before back, as the
// interrupted run would have left it; the others go on, so that every
// container comes to hold what is stored.
#pragma once

#include "common/error.h"
#include "limits/audit.h"
#include "limits/open_settings.h"
#include "settings/unfinished_change.h"

// What the run does after finishing: an apply-all makes the whole facility
// match the database itself, so finishing does only what apply-all does not
// (the entries from before of values refused now).
enum class ThenRuns { AnotherChange, ApplyAll };

// Finishes the change the session's mark names, if any, and clears the
// mark. Fails (leaving the mark) only when the database cannot be read or
// written.
[[nodiscard]] Result<void> completeUnfinished(ChangeSession& session, AuditTrail& trail,
                                              ThenRuns then);

// Puts a container's entry from before back: stores it, or removes the
// container's entry where it had none.
[[nodiscard]] Result<void> restorePrior(SettingsDb& db, const PriorEntry& prior);
