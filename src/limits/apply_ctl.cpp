// SPDX-License-Identifier: MIT
#include "limits/apply_ctl.h"

#include <functional>
#include <unordered_map>
#include <vector>

#include "limits/complete_change.h"
#include "limits/facility_changes.h"
#include "limits/held_signals.h"
#include "limits/propagate.h"
#include "limits/rules.h"

namespace {

// apply-many stores and applies this many ids at a time: a batch costs two
// syncs (the mark's and the database's) and a mark of 37 bytes per id.
constexpr size_t kBatchSize = 1024;

// One id of a batch: its entry from before, what rules give it, what the
// facility is told.
struct Planned {
  PriorEntry prior;
  dbEntry before;  // as the rules and the audit trail read it: -1s where none was stored
  dbEntry entry;
  LibWardSettings limits;
};

// Works out the entries of ids (none of them 0) in order, as a run that
// stored each before it read the next: a later copy of an id starts from
// the earlier copy's entry.
Result<std::vector<Planned>> plan(SettingsDb& db, const dbEntry& defaults,
                                  std::span<const int64_t> ids, const limitOpts& opts) {
  std::vector<Planned> batch;
  batch.reserve(ids.size());
  std::unordered_map<uint32_t, const Planned*> earlier;
  for (const int64_t id : ids) {
    const auto containerId = static_cast<uint32_t>(id);
    Planned planned;
    if (auto seen = earlier.find(containerId); seen != earlier.end()) {
      planned.before = seen->second->entry;
      planned.prior = {containerId, true, planned.before};
    } else {
      auto stored = ContDBGetOrEmpty(db, containerId);
      if (!stored) {
        return passOn(stored);
      }
      planned.before = *stored;
      // Without an entry the answer is {Id 0, -1, ...}; 0 is never in a batch.
      planned.prior = {containerId, stored->Id == containerId, *stored};
    }
    planned.entry = resolveEntry(id, opts.values, opts.forceSave, defaults, planned.before);
    planned.limits = opts2LibWardSettingsDefault(planned.entry, defaults);
    batch.push_back(planned);
    earlier[containerId] = &batch.back();
  }
  return batch;
}

// Puts the entries from before back for batch[from] onwards (the last first,
// so that an id given twice ends as it was before its first copy), makes
// that durable and clears the mark: those ids were never applied.
Result<void> unwind(ChangeSession& session, std::span<const Planned> batch, size_t from) {
  for (size_t i = batch.size(); i > from; --i) {
    if (auto restored = restorePrior(session.settings.db, batch[i - 1].prior); !restored) {
      return restored;
    }
  }
  if (auto committed = ContDBCommit(session.settings.db); !committed) {
    return committed;
  }
  return session.mark.clear();
}

// Marks, stores and makes durable a batch, then applies it in order. At
// the first refusal, or when stop() says so before an id, the ids not
// applied get their entries from before back.
Result<void> storeAndApply(ChangeSession& session, std::span<const int64_t> ids,
                           const limitOpts& opts, AuditTrail& trail,
                           const std::function<bool()>& stop) {
  SettingsDb& db = session.settings.db;
  auto batch = plan(db, session.settings.defaults, ids, opts);
  if (!batch) {
    return passOn(batch);
  }
  UnfinishedChange change{ChangeKind::Entries, {}};
  change.prior.reserve(batch->size());
  for (const Planned& planned : *batch) {
    change.prior.push_back(planned.prior);
  }
  if (auto marked = session.mark.set(change); !marked) {
    return marked;
  }
  for (const Planned& planned : *batch) {
    if (auto added = ContDBAddEntry(db, planned.entry); !added) {
      return added;
    }
  }
  if (auto committed = ContDBCommit(db); !committed) {
    return committed;
  }
  libward* handle = session.facility.handle();
  for (size_t i = 0; i < batch->size(); ++i) {
    const Planned& planned = (*batch)[i];
    if (stop()) {
      return unwind(session, *batch, i);
    }
    if (const int64_t rc = setInFacility(handle, planned.prior.id, planned.limits, trail);
        rc != 0) {
      if (auto unwound = unwind(session, *batch, i); !unwound) {
        return unwound;
      }
      return setLimitsError(rc, planned.prior.id);
    }
    trail.stored(planned.before, planned.entry);
  }
  return session.mark.clear();
}

// A change of the default container, carried to every container.
Result<void> changeDefaults(ChangeSession& session, const limitOpts& opts, AuditTrail& trail) {
  SettingsDb& db = session.settings.db;
  // It depends on all of the database: all of it is checked before anything
  // changes.
  if (auto checked = ContDBCheckAll(db); !checked) {
    return passOn(checked);
  }
  const dbEntry defaults = session.settings.defaults;
  auto stored = ContDBHasEntry(db, 0);
  if (!stored) {
    return passOn(stored);
  }
  auto before = ContDBGetOrEmpty(db, 0);
  if (!before) {
    return passOn(before);
  }
  const dbEntry entry = resolveEntry(0, opts.values, opts.forceSave, defaults, *before);
  const LibWardSettings limits = opts2LibWardSettingsDefault(entry, defaults);
  const PriorEntry prior{0, *stored, *before};
  if (auto marked = session.mark.set({ChangeKind::Defaults, {prior}}); !marked) {
    return marked;
  }
  if (auto added = ContDBAddEntry(db, entry); !added) {
    return added;
  }
  if (auto committed = ContDBCommit(db); !committed) {
    return committed;
  }
  libward* handle = session.facility.handle();
  if (const int64_t rc = setInFacility(handle, 0, limits, trail); rc != 0) {
    const Planned refused{prior, *before, entry, limits};
    if (auto unwound = unwind(session, std::span(&refused, 1), 0); !unwound) {
      return unwound;
    }
    return setLimitsError(rc, 0);
  }
  // The default container in force before is what its entry held, also
  // where none was stored.
  trail.stored(defaults, entry);
  auto carried = applyDefaultsToUnstored(handle, db, limits, trail, OnRefusal::Stop);
  if (carried) {
    auto newDefaults = ContDBGetDefault(db);
    if (!newDefaults) {
      return passOn(newDefaults);
    }
    session.settings.defaults = *newDefaults;
    carried = applyStoredEntries(handle, db, *newDefaults, trail, OnRefusal::Stop);
  }
  // A refusal part-way is reported, and the run has done what it will.
  if (auto cleared = session.mark.clear(); !cleared && carried) {
    return cleared;
  }
  return carried;
}

Result<void> applyAllInSession(ChangeSession& session, bool all, AuditTrail& trail) {
  auto defaults = ContDBGetDefault(session.settings.db);
  if (!defaults) {
    return passOn(defaults);
  }
  session.settings.defaults = *defaults;
  if (auto marked = session.mark.set({all ? ChangeKind::All : ChangeKind::Sync, {}}); !marked) {
    return marked;
  }
  libward* handle = session.facility.handle();
  Result<void> applied;
  if (all) {
    applied = matchFacilityToDatabase(handle, *defaults, session.settings.db, trail,
                                      OnRefusal::Stop);
  }
  if (applied) {
    applied = applyStoredEntries(handle, session.settings.db, *defaults, trail,
                                 all ? OnRefusal::GoOnAndReport : OnRefusal::Stop);
  }
  if (auto cleared = session.mark.clear(); !cleared && applied) {
    return cleared;
  }
  return applied;
}

// The change of one id, or of a run of ids none of which is 0.
Result<void> changeIds(ChangeSession& session, std::span<const int64_t> ids,
                       const limitOpts& opts, AuditTrail& trail,
                       const std::function<bool()>& stop) {
  if (ids.size() == 1 && ids[0] == 0) {
    return changeDefaults(session, opts, trail);
  }
  return storeAndApply(session, ids, opts, trail, stop);
}

// Opens what a change holds and finishes what an earlier run left unfinished.
Result<ChangeSession> openAndComplete(const StatePaths& paths, bool nowait, AuditTrail& trail,
                                      ThenRuns then) {
  auto session = openChangeSession(paths, nowait);
  if (!session) {
    return passOn(session);
  }
  if (auto completed = completeUnfinished(*session, trail, then); !completed) {
    return passOn(completed);
  }
  return session;
}

}  // namespace

Result<void> setCtl(const StatePaths& paths, int64_t id, const limitOpts& opts,
                    const cliFlags& flags, AuditTrail& trail) {
  auto session = openAndComplete(paths, flags.nowait, trail, ThenRuns::AnotherChange);
  if (!session) {
    return passOn(session);
  }
  const int64_t ids[] = {id};
  return finishChange(session->settings.db,
                      changeIds(*session, ids, opts, trail, [] { return false; }));
}

Result<void> applyAllCtl(const StatePaths& paths, const cliFlags& flags, bool all,
                         AuditTrail& trail) {
  auto session = openAndComplete(paths, flags.nowait, trail,
                                 all ? ThenRuns::ApplyAll : ThenRuns::AnotherChange);
  if (!session) {
    return passOn(session);
  }
  return finishChange(session->settings.db, applyAllInSession(*session, all, trail));
}

Result<void> ApplyManyRun::open() {
  if (session_) {
    return {};
  }
  auto opened = openAndComplete(paths_, nowait_, trail_, ThenRuns::AnotherChange);
  if (!opened) {
    return passOn(opened);
  }
  session_.emplace(std::move(*opened));
  return {};
}

Result<void> ApplyManyRun::applyAll(std::span<const int64_t> ids, Result<void> rest) {
  const HeldSignals held;
  const std::function<bool()> stop = [&held] { return held.pending(); };
  Result<void> outcome;
  // Runs of ids other than 0, up to a batch each; a 0 is a change of its own.
  size_t from = 0;
  while (outcome && from < ids.size() && !held.pending()) {
    size_t to = from + 1;
    if (ids[from] != 0) {
      while (to < ids.size() && to - from < kBatchSize && ids[to] != 0) {
        ++to;
      }
    }
    outcome = open();
    if (outcome) {
      outcome = changeIds(*session_, ids.subspan(from, to - from), opts_, trail_, stop);
    }
    from = to;
  }
  if (outcome && !held.pending()) {
    outcome = std::move(rest);
  }
  if (!session_) {
    return outcome;
  }
  return finishChange(session_->settings.db, std::move(outcome));
}
