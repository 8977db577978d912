// SPDX-License-Identifier: MIT
// The start every database-changing or listing command shares: take the lock,
// open the settings database, read the default container's effective entry.
// A command that changes stored settings opens the facility before all that,
// and makes its changes durable before it reports its outcome.
//
// What each command checks of the database before it acts. No command acts
// on damage it reads; a command leaves unchecked only what it neither reads
// nor depends on, so that the commands on one container cost the same
// whatever the number of containers.
// - Every open: both files there or neither; the index records written since
//   the index was last written in one go (import, compaction), where the torn
//   tail of an interrupted append lies, or every record of an index that does
//   not start with a run record (larder/format.h); the records of container
//   0 and its value (the defaults).
// - set, apply (and their -user forms), apply-many: also each container's own
//   records and value. delete: the container's records, before the facility
//   is changed; its value is not read. A set or apply of container 0, which
//   is carried to every container, checks everything, as below, before it
//   changes anything.
// - list, export, apply-all, the apply that ends an import, and compaction:
//   every record and every value, before the first row is printed or the
//   first change is made. An import replaces the old content without reading
//   it. destroy, destroy-many and destroy-all do not open the database.
// A lookup that meets a record its key's search cannot have found (a run
// record's run damaged since) checks every record before it answers.
#pragma once

#include "common/error.h"
#include "facility/facility.h"
#include "settings/lock.h"
#include "settings/settings_db.h"
#include "settings/unfinished_change.h"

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
// facility, then the exclusive lock, the open database and the mark of an
// unfinished change. Released in reverse: mark, database, lock, facility.
struct ChangeSession {
  Facility facility;
  OpenSettings settings;
  ChangeMark mark;
};

[[nodiscard]] Result<ChangeSession> openChangeSession(const StatePaths& paths, bool nowait);

// Makes every change made through db durable, then gives the outcome to
// report: a failure of the work itself, or else a failure to make it durable.
// What was done before a failure is made durable all the same.
[[nodiscard]] Result<void> finishChange(SettingsDb& db, Result<void> outcome);
