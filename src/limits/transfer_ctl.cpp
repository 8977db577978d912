// SPDX-License-Identifier: MIT
#include "limits/transfer_ctl.h"

#include <vector>

#include "facility/facility.h"
#include "limits/open_settings.h"
#include "limits/propagate.h"
#include "settings/lock.h"
#include "settings/settings_db.h"
#include "settings/unfinished_change.h"
#include "transfer/transfer_file.h"

Result<void> exportDatabase(const StatePaths& paths, const std::string& file,
                            const cliFlags& flags) {
  // The target first, before the lock: opening a FIFO waits for its reader,
  // and writers must not wait on this run meanwhile. The tool's own files are
  // never a target.
  auto target = OutputTarget::open(file, paths.dir);
  if (!target) {
    return passOn(target);
  }
  auto lock = DbLock::take(paths, LockKind::Shared, flags.nowait);
  if (!lock) {
    return passOn(lock);
  }
  auto db = larderDBOpenForReading(paths);
  if (!db) {
    return passOn(db);
  }
  // The entries are decoded as they are written, never held.
  return dumpDatabaseToTarget(*target, [&db](const std::function<bool(const dbEntry&)>& visit) {
    return ContDBForEach(*db, visit);
  });
}

Result<void> importDatabase(const StatePaths& paths, const std::string& file,
                            const cliFlags& flags, AuditTrail& trail) {
  auto imported = resoteDataFromFile(file);
  if (!imported) {
    return passOn(imported);
  }
  // Released in reverse: facility, database, lock.
  auto lock = DbLock::take(paths, LockKind::Exclusive, flags.nowait);
  if (!lock) {
    return passOn(lock);
  }
  // Marked before anything is stored, so that a run cut off while it applies
  // the new entries has them applied by the next one. A change that an
  // earlier run left unfinished (this run does not open the facility to
  // finish it first) is then finished by the next run, which applies every
  // container, container 0 and its followers too: that mark is kept.
  auto mark = ChangeMark::open(paths);
  if (!mark) {
    return passOn(mark);
  }
  const bool unfinishedBefore = mark->marked();
  const ChangeKind kind = unfinishedBefore ? ChangeKind::Defaults : ChangeKind::Sync;
  if (auto marked = mark->set({kind, {}}); !marked) {
    return marked;
  }
  if (auto replaced = replaceDatabase(paths, *imported); !replaced) {
    return replaced;
  }
  trail.storedReplaced(imported->size());
  // What is applied from here on is read back from the database: the file's
  // entries are let go before the database is opened.
  *imported = std::vector<dbEntry>();
  auto db = larderDBOpen(paths);
  if (!db) {
    return passOn(db);
  }
  // Opened only after the entries are stored: a disabled facility leaves the
  // imported entries in place.
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto defaults = ContDBGetDefault(*db);
  if (!defaults) {
    return passOn(defaults);
  }
  if (auto committed = ContDBCommit(*db); !committed) {
    return committed;
  }
  // The default entry may have been stored just now.
  auto applied = finishChange(*db, applyStoredEntries(facility->handle(), *db, *defaults, trail));
  if (applied && !unfinishedBefore) {
    return mark->clear();
  }
  return applied;
}
