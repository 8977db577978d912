// SPDX-License-Identifier: MIT
#include "limits/apply_ctl.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "limits/facility_changes.h"
#include "limits/held_signals.h"
#include "limits/rules.h"

namespace {

// The ids of the stored entries, sorted for membership tests. Taken from the
// values rather than the keys, so that a value whose Id differs from its key
// can never make a stored container look unstored.
class StoredIds {
 public:
  static Result<StoredIds> of(SettingsDb& db) {
    StoredIds stored;
    auto walked = ContDBForEach(db, [&stored](const dbEntry& e) {
      stored.ids_.push_back(e.Id);
      return true;
    });
    if (!walked) {
      return passOn(walked);
    }
    std::sort(stored.ids_.begin(), stored.ids_.end());
    return stored;
  }
  [[nodiscard]] bool contains(uint32_t id) const {
    return std::binary_search(ids_.begin(), ids_.end(), id);
  }

 private:
  std::vector<uint32_t> ids_;
};

// Calls act(id) for every facility container without a stored entry, in
// the facility's order, until one fails.
Result<void> forEachUnstored(libward* handle, const StoredIds& stored,
                             const std::function<Result<void>(uint32_t id)>& act) {
  auto containers = listAllContainers(handle);
  if (!containers) {
    return passOn(containers);
  }
  for (const WardUserStat& stat : *containers) {
    if (stored.contains(stat.WardUid)) {
      continue;
    }
    if (auto done = act(stat.WardUid); !done) {
      return done;
    }
  }
  return {};
}

// After a change of the default container: every facility container without a
// stored entry follows the new defaults at once. Containers with an entry are
// re-applied by applyAllCtl, which the dispatcher runs next.
Result<void> applyDefaultsToUnstored(libward* handle, SettingsDb& db,
                                     const LibWardSettings& settings, AuditTrail& trail) {
  auto stored = StoredIds::of(db);
  if (!stored) {
    return passOn(stored);
  }
  return forEachUnstored(handle, *stored, [&](uint32_t id) -> Result<void> {
    if (const int64_t rc = setInFacility(handle, id, settings, trail); rc != 0) {
      return setLimitsError(rc, 0);  // the change being carried is container 0's
    }
    return {};
  });
}

// apply-all: the facility is made to hold exactly the stored containers.
Result<void> matchFacilityToDatabase(libward* handle, const dbEntry& defaults, SettingsDb& db,
                                     AuditTrail& trail) {
  auto stored = StoredIds::of(db);
  if (!stored) {
    return passOn(stored);
  }
  if (const int64_t rc =
          setInFacility(handle, 0, dbEntry2LibWardSettingsDefault(defaults, defaults), trail);
      rc != 0) {
    return setLimitsError(rc, 0);
  }
  return forEachUnstored(handle, *stored, [&](uint32_t id) -> Result<void> {
    if (const int64_t rc = removeFromFacility(handle, id, trail); rc != 0) {
      return removeError(rc, id);
    }
    return {};
  });
}

}  // namespace

Result<void> setInSession(ChangeSession& session, int64_t id, const limitOpts& opts,
                          AuditTrail& trail) {
  SettingsDb& db = session.settings.db;
  const dbEntry& defaults = session.settings.defaults;
  const auto containerId = static_cast<uint32_t>(id);
  // A change of the default container is carried to every container, so it
  // depends on all of the database: all of it is checked before anything
  // changes.
  if (id == 0) {
    if (auto checked = ContDBCheckAll(db); !checked) {
      return passOn(checked);
    }
  }
  auto stored = ContDBGetOrEmpty(db, containerId);
  if (!stored) {
    return passOn(stored);
  }
  const dbEntry entry = resolveEntry(id, opts.values, opts.forceSave, defaults, *stored);
  const LibWardSettings limits = opts2LibWardSettingsDefault(entry, defaults);
  libward* handle = session.facility.handle();
  if (const int64_t rc = setInFacility(handle, containerId, limits, trail); rc != 0) {
    return setLimitsError(rc, id);
  }
  if (auto added = ContDBAddEntry(db, entry); !added) {
    return added;
  }
  // The default container in force before is what its entry held, also
  // where none was stored.
  trail.stored(id == 0 ? defaults : *stored, entry);
  if (id != 0) {
    return {};
  }
  return applyDefaultsToUnstored(handle, db, limits, trail);
}

Result<void> applyAllInSession(ChangeSession& session, bool all, AuditTrail& trail) {
  auto defaults = ContDBGetDefault(session.settings.db);
  if (!defaults) {
    return passOn(defaults);
  }
  session.settings.defaults = *defaults;
  libward* handle = session.facility.handle();
  if (all) {
    if (auto matched = matchFacilityToDatabase(handle, *defaults, session.settings.db, trail);
        !matched) {
      return matched;
    }
  }
  return applyStoredEntries(handle, session.settings.db, *defaults, trail);
}

Result<void> setCtl(const StatePaths& paths, int64_t id, const limitOpts& opts,
                    const cliFlags& flags, AuditTrail& trail) {
  auto session = openChangeSession(paths, flags.nowait);
  if (!session) {
    return passOn(session);
  }
  return finishChange(session->settings.db, setInSession(*session, id, opts, trail));
}

Result<void> applyAllCtl(const StatePaths& paths, const cliFlags& flags, bool all,
                         AuditTrail& trail) {
  auto session = openChangeSession(paths, flags.nowait);
  if (!session) {
    return passOn(session);
  }
  return finishChange(session->settings.db, applyAllInSession(*session, all, trail));
}

Result<void> ApplyManyRun::apply(int64_t id) {
  if (!session_) {
    auto opened = openChangeSession(paths_, nowait_);
    if (!opened) {
      return passOn(opened);
    }
    session_.emplace(std::move(*opened));
  }
  if (auto set = setInSession(*session_, id, opts_, trail_); !set || id != 0) {
    return set;
  }
  return applyAllInSession(*session_, false, trail_);
}

Result<void> ApplyManyRun::applyAll(std::span<const int64_t> ids, Result<void> rest) {
  const HeldSignals held;
  Result<void> outcome;
  for (const int64_t id : ids) {
    if (held.pending()) {
      break;  // stored below, then the signal ends the process
    }
    if (outcome = apply(id); !outcome) {
      break;
    }
  }
  if (outcome && !held.pending()) {
    outcome = std::move(rest);
  }
  return finish(std::move(outcome));
}

Result<void> ApplyManyRun::finish(Result<void> outcome) {
  if (!session_) {
    return outcome;
  }
  return finishChange(session_->settings.db, std::move(outcome));
}

Result<void> applyStoredEntries(libward* handle, SettingsDb& db, const dbEntry& defaults,
                                AuditTrail& trail) {
  // Both walks give the database's pages back as they go: the facility's
  // table grows beside them, by an entry per container.
  if (auto checked = ContDBCheckAll(db, WalkPages::Release); !checked) {
    return passOn(checked);
  }
  Result<void> applied;
  auto walked = ContDBForEach(db, [&](const dbEntry& entry) {
    if (entry.Id == 0) {
      return true;  // the default container is applied by itself, never from this walk
    }
    const LibWardSettings settings = dbEntry2LibWardSettingsDefault(entry, defaults);
    if (const int64_t rc = setInFacility(handle, entry.Id, settings, trail); rc != 0) {
      applied = reapplyError(rc, entry.Id);
      return false;
    }
    return true;
  }, WalkPages::Release);
  return walked ? applied : walked;
}
