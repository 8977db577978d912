// SPDX-License-Identifier: MIT
#include "limits/propagate.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "facility/facility.h"
#include "limits/facility_changes.h"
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

}  // namespace

Result<void> applyDefaultsToUnstored(libward* handle, SettingsDb& db,
                                     const LibWardSettings& settings, AuditTrail& trail,
                                     OnRefusal refusal) {
  auto stored = StoredIds::of(db);
  if (!stored) {
    return passOn(stored);
  }
  return forEachUnstored(handle, *stored, [&](uint32_t id) -> Result<void> {
    if (const int64_t rc = setInFacility(handle, id, settings, trail);
        rc != 0 && refusal == OnRefusal::Stop) {
      return setLimitsError(rc, 0);  // the change being carried is container 0's
    }
    return {};
  });
}

Result<void> matchFacilityToDatabase(libward* handle, const dbEntry& defaults, SettingsDb& db,
                                     AuditTrail& trail, OnRefusal refusal) {
  auto stored = StoredIds::of(db);
  if (!stored) {
    return passOn(stored);
  }
  if (const int64_t rc =
          setInFacility(handle, 0, dbEntry2LibWardSettingsDefault(defaults, defaults), trail);
      rc != 0 && refusal == OnRefusal::Stop) {
    return setLimitsError(rc, 0);
  }
  return forEachUnstored(handle, *stored, [&](uint32_t id) -> Result<void> {
    if (const int64_t rc = removeFromFacility(handle, id, trail);
        rc != 0 && refusal == OnRefusal::Stop) {
      return removeError(rc, id);
    }
    return {};
  });
}

Result<void> applyStoredEntries(libward* handle, SettingsDb& db, const dbEntry& defaults,
                                AuditTrail& trail, OnRefusal refusal) {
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
    const int64_t rc = setInFacility(handle, entry.Id, settings, trail);
    if (rc == 0 || refusal == OnRefusal::GoOn) {
      return true;
    }
    if (applied) {
      applied = reapplyError(rc, entry.Id);  // the first refusal is the one reported
    }
    return refusal == OnRefusal::GoOnAndReport;
  }, WalkPages::Release);
  return walked ? applied : walked;
}
