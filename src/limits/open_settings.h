// SPDX-License-Identifier: MIT
// The start every database-changing or listing command shares: take the lock,
// open the settings database, read the default container's effective entry.
// A command that changes stored settings opens the facility before all that,
// and makes its changes durable before it reports its outcome.
#pragma once

#include "common/error.h"
#include "facility/facility.h"
#include "settings/lock.h"
#include "settings/settings_db.h"

// Members are declared in the order of acquisition, so the database is closed
// before the lock is released.
struct OpenSettings {
  DbLock lock;
  SettingsDb db;
  dbEntry defaults;  // never -1; stored as the built-in entry when missing
};

[[nodiscard]] Result<OpenSettings> openSettings(const StatePaths& paths, LockKind kind,
                                                bool nowait);

// What a command that changes stored settings holds while it works: the
// facility, then the exclusive lock and the open database. Released in
// reverse: database, lock, facility.
struct ChangeSession {
  Facility facility;
  OpenSettings settings;
};

[[nodiscard]] Result<ChangeSession> openChangeSession(const StatePaths& paths, bool nowait);

// Makes every change made through db durable, then gives the outcome to
// report: a failure of the work itself, or else a failure to make it durable.
// What was done before a failure is made durable all the same.
[[nodiscard]] Result<void> finishChange(SettingsDb& db, Result<void> outcome);
