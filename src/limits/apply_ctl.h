// SPDX-License-Identifier: MIT
// The commands that change limits: store a container's settings and apply
// them to the facility (set, set-user, apply, apply-user, apply-many), and
// re-apply every stored container (apply-all, and after a change of the
// default container). Both print nothing on success, and note what they
// change in the run's audit trail.
//
// Every change is stored before the facility is told: the run marks the
// change as unfinished (settings/unfinished_change.h), stores the entries and
// makes them durable, changes the facility, and clears the mark. A run
// killed at any moment thus leaves the facility holding nothing the database
// does not hold, and the next run that changes limits (or the boot unit)
// finishes what it began (complete_change.h) before it does its own work. A
// value the facility refuses gets its entry from before back, so that a
// refused set still stores nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "limits/audit.h"
#include "limits/open_settings.h"
#include "limits/options.h"
#include "settings/db_entry.h"
#include "settings/paths.h"

// Stores and applies the settings of container `id` (never -1). For the
// default container 0 it then gives the new defaults to every facility
// container without a stored entry and re-applies every stored container
// merged with them, all under one lock and one open of the database and the
// facility. Takes the lock exclusively (nowait from flags); opens the
// facility first and releases it last.
[[nodiscard]] Result<void> setCtl(const StatePaths& paths, int64_t id, const limitOpts& opts,
                                  const cliFlags& flags, AuditTrail& trail);

// Re-applies every stored container merged with the default entry. With `all`
// it first applies container 0 and removes the facility containers that have
// no stored entry.
[[nodiscard]] Result<void> applyAllCtl(const StatePaths& paths, const cliFlags& flags, bool all,
                                       AuditTrail& trail);

// apply-many: every id of one run is what apply of that id does (setCtl),
// with one facility handle, one exclusive lock and one open database for the
// whole run, opened at the first id. The ids are stored and applied in
// batches, each stored before it is applied.
class ApplyManyRun {
 public:
  ApplyManyRun(const StatePaths& paths, const limitOpts& opts, const cliFlags& flags,
               AuditTrail& trail)
      : paths_(paths), opts_(opts), nowait_(flags.nowait), trail_(trail) {}

  // The whole run on ids read beforehand (the lock is not held while a slow
  // producer writes them), then `rest`: the outcome of reading the ids after
  // them. SIGTERM, SIGINT and SIGHUP are held back meanwhile (HeldSignals):
  // one that comes ends the run after the current id, with what was applied
  // stored durably and nothing stored that was not applied, and then takes
  // effect.
  [[nodiscard]] Result<void> applyAll(std::span<const int64_t> ids, Result<void> rest);

 private:
  [[nodiscard]] Result<void> open();

  StatePaths paths_;
  limitOpts opts_;
  bool nowait_;
  AuditTrail& trail_;
  std::optional<ChangeSession> session_;
};
