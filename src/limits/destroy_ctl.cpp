// SPDX-License-Identifier: MIT
#include "limits/destroy_ctl.h"

#include "limits/complete_change.h"
#include "limits/facility_changes.h"
#include "limits/open_settings.h"
#include "settings/lock.h"
#include "settings/settings_db.h"

namespace {

// Both operations that take a single id check for 0 before they open anything, so this refusal
// leaves no lock or facility handle behind.
constexpr const char* kDefaultNotDeletable = "default container can't be deleted";

Result<void> deleteOne(libward* handle, int64_t id, AuditTrail& trail) {
  if (const int64_t rc = removeFromFacility(handle, static_cast<uint32_t>(id), trail); rc != 0) {
    return destroyError(rc, id);
  }
  return {};
}

}  // namespace

Result<void> destroyCtlWithDB(const StatePaths& paths, int64_t id, const cliFlags& flags,
                              AuditTrail& trail) {
  if (id == 0) {
    return fail(kDefaultNotDeletable);
  }
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto lock = DbLock::take(paths, LockKind::Exclusive, flags.nowait);
  if (!lock) {
    return passOn(lock);
  }
  // Opened, and the container's records read, before the facility is
  // changed, so that damage there stops the command before it does anything.
  auto db = larderDBOpen(paths);
  if (!db) {
    return passOn(db);
  }
  auto mark = ChangeMark::open(paths);
  if (!mark) {
    return passOn(mark);
  }
  // Released in reverse, as before: database, lock, facility.
  ChangeSession session{std::move(*facility), {std::move(*lock), std::move(*db), kBuiltinDefault},
                        std::move(*mark)};
  SettingsDb& settings = session.settings.db;
  if (auto stored = ContDBHasEntry(settings, static_cast<uint32_t>(id)); !stored) {
    return passOn(stored);
  }
  // A change an earlier run left unfinished is finished first, as by every
  // run that changes stored limits. The removal itself needs no mark: the
  // facility lets go of the container before its entry goes.
  if (session.mark.marked()) {
    auto defaults = ContDBGetDefault(settings);
    if (!defaults) {
      return passOn(defaults);
    }
    session.settings.defaults = *defaults;
    if (auto completed = completeUnfinished(session, trail, ThenRuns::AnotherChange);
        !completed) {
      return completed;
    }
  }
  if (auto deleted = deleteOne(session.facility.handle(), id, trail); !deleted) {
    return deleted;
  }
  if (auto removed = ContDBDelEntry(settings, static_cast<uint32_t>(id)); !removed) {
    return removed;
  }
  trail.storedRemoved(static_cast<uint32_t>(id));
  return ContDBCommit(settings);
}

Result<void> destroyCtl(int64_t id, AuditTrail& trail) { return DestroyManyRun(trail).destroy(id); }

Result<void> DestroyManyRun::destroy(int64_t id) {
  if (id == 0) {
    return fail(kDefaultNotDeletable);
  }
  if (!facility_) {
    auto opened = Facility::open();
    if (!opened) {
      return passOn(opened);
    }
    facility_.emplace(std::move(*opened));
  }
  return deleteOne(facility_->handle(), id, trail_);
}

Result<void> destroyAllCtl(AuditTrail& trail) {
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto containers = listAllContainers(facility->handle());
  if (!containers) {
    return passOn(containers);
  }
  // Container 0 is removed too when the facility reports it.
  for (const WardUserStat& stat : *containers) {
    if (const int64_t rc = removeFromFacility(facility->handle(), stat.WardUid, trail); rc != 0) {
      return removeError(rc, stat.WardUid);
    }
  }
  return {};
}
