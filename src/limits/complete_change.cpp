// SPDX-License-Identifier: MIT
#include "limits/complete_change.h"

#include <unordered_set>

#include "limits/facility_changes.h"
#include "limits/propagate.h"
#include "limits/rules.h"

namespace {

// Applies the stored entry of each container the mark names, in the mark's
// order, once per container; one the facility refuses gets its entry from
// before back (the first the mark holds for it: from before the change).
Result<void> finishEntries(ChangeSession& session, const UnfinishedChange& change,
                           AuditTrail& trail) {
  SettingsDb& db = session.settings.db;
  std::unordered_set<uint32_t> done;
  for (const PriorEntry& prior : change.prior) {
    if (!done.insert(prior.id).second) {
      continue;
    }
    auto stored = ContDBGetOrEmpty(db, prior.id);
    if (!stored) {
      return passOn(stored);
    }
    // Without an entry the interrupted run had stored nothing yet, or had
    // put back "none" after a refusal: the facility holds what it held.
    if (stored->Id != prior.id) {
      continue;
    }
    const LibWardSettings limits =
        dbEntry2LibWardSettingsDefault(*stored, session.settings.defaults);
    if (setInFacility(session.facility.handle(), prior.id, limits, trail) == 0) {
      continue;
    }
    if (auto restored = restorePrior(db, prior); !restored) {
      return restored;
    }
    if (prior.stored) {
      trail.stored(*stored, prior.entry);
    } else {
      trail.storedRemoved(prior.id);
    }
  }
  return {};
}

// Container 0's change: its own value first, its entry from before back if
// the facility refuses it now, then carried to every container.
Result<void> finishDefaults(ChangeSession& session, const UnfinishedChange& change,
                            AuditTrail& trail, ThenRuns then) {
  SettingsDb& db = session.settings.db;
  libward* handle = session.facility.handle();
  auto defaults = ContDBGetDefault(db);
  if (!defaults) {
    return passOn(defaults);
  }
  LibWardSettings limits = dbEntry2LibWardSettingsDefault(*defaults, *defaults);
  if (setInFacility(handle, 0, limits, trail) != 0) {
    for (const PriorEntry& prior : change.prior) {
      if (prior.id == 0) {
        if (auto restored = restorePrior(db, prior); !restored) {
          return restored;
        }
      }
    }
    defaults = ContDBGetDefault(db);
    if (!defaults) {
      return passOn(defaults);
    }
    limits = dbEntry2LibWardSettingsDefault(*defaults, *defaults);
  }
  session.settings.defaults = *defaults;
  if (then == ThenRuns::ApplyAll) {
    return {};
  }
  if (auto carried = applyDefaultsToUnstored(handle, db, limits, trail, OnRefusal::GoOn);
      !carried) {
    return carried;
  }
  return applyStoredEntries(handle, db, *defaults, trail, OnRefusal::GoOn);
}

Result<void> finish(ChangeSession& session, const UnfinishedChange& change, AuditTrail& trail,
                    ThenRuns then) {
  SettingsDb& db = session.settings.db;
  libward* handle = session.facility.handle();
  switch (change.kind) {
    case ChangeKind::Entries:
      return finishEntries(session, change, trail);
    case ChangeKind::Defaults:
      return finishDefaults(session, change, trail, then);
    case ChangeKind::All:
    case ChangeKind::Sync:
      break;
  }
  if (then == ThenRuns::ApplyAll) {
    return {};
  }
  const dbEntry& defaults = session.settings.defaults;
  if (change.kind == ChangeKind::All) {
    if (auto matched = matchFacilityToDatabase(handle, defaults, db, trail, OnRefusal::GoOn);
        !matched) {
      return matched;
    }
  }
  return applyStoredEntries(handle, db, defaults, trail, OnRefusal::GoOn);
}

}  // namespace

Result<void> restorePrior(SettingsDb& db, const PriorEntry& prior) {
  if (prior.stored) {
    return ContDBAddEntry(db, prior.entry);
  }
  return ContDBDelEntry(db, prior.id);
}

Result<void> completeUnfinished(ChangeSession& session, AuditTrail& trail, ThenRuns then) {
  if (!session.mark.marked()) {
    return {};
  }
  auto change = session.mark.read();
  if (!change) {
    return passOn(change);
  }
  if (*change) {
    if (auto finished = finish(session, **change, trail, then); !finished) {
      return finished;
    }
    // What was put back must be on disk before the mark goes.
    if (auto committed = ContDBCommit(session.settings.db); !committed) {
      return committed;
    }
  }
  return session.mark.clear();
}
