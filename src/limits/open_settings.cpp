// SPDX-License-Identifier: MIT
#include "limits/open_settings.h"

Result<OpenSettings> openSettings(const StatePaths& paths, LockKind kind, bool nowait) {
  auto lock = DbLock::take(paths, kind, nowait);
  if (!lock) {
    return passOn(lock);
  }
  // Readers never write: they take what is stored, or the built-in defaults.
  auto db = kind == LockKind::Shared ? larderDBOpenForReading(paths) : larderDBOpen(paths);
  if (!db) {
    return passOn(db);
  }
  auto defaults = ContDBGetDefault(*db);
  if (!defaults) {
    return passOn(defaults);
  }
  // A default entry stored just now must be on disk before anything relies
  // on it (costs nothing when none was).
  if (auto committed = ContDBCommit(*db); !committed) {
    return passOn(committed);
  }
  return OpenSettings{std::move(*lock), std::move(*db), *defaults};
}

Result<ChangeSession> openChangeSession(const StatePaths& paths, bool nowait) {
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto settings = openSettings(paths, LockKind::Exclusive, nowait);
  if (!settings) {
    return passOn(settings);
  }
  auto mark = ChangeMark::open(paths);
  if (!mark) {
    return passOn(mark);
  }
  return ChangeSession{std::move(*facility), std::move(*settings), std::move(*mark)};
}

Result<void> finishChange(SettingsDb& db, Result<void> outcome) {
  auto committed = ContDBCommit(db);
  if (!outcome) {
    return outcome;  // the first failure is the one reported
  }
  return committed;
}
