// The start every database-changing or listing command shares: take the lock,
// open the settings database, read the default container's effective entry.
#pragma once

#include "common/error.h"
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
