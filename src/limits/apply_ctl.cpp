#include "limits/apply_ctl.h"

#include <cinttypes>
#include <unordered_set>
#include <vector>

#include "facility/facility.h"
#include "facility/kiln.h"
#include "limits/open_settings.h"
#include "limits/rules.h"

namespace {

constexpr uint32_t kAllContainers = 0xFFFFFFFF;

// The ids of the stored entries, for membership tests. Built from the values
// rather than relying on key order, so that a value whose Id differs from its
// key can never make a stored container look unstored.
std::unordered_set<uint32_t> storedIds(const std::vector<dbEntry>& entries) {
  std::unordered_set<uint32_t> ids;
  ids.reserve(entries.size());
  for (const dbEntry& e : entries) {
    ids.insert(e.Id);
  }
  return ids;
}

std::unexpected<Error> setLimitsError(int64_t code, int64_t id) {
  return fail(format("set limits error %s for id %" PRId64, KilnGetErrnoDescr(code).c_str(), id));
}

// After a change of the default container: every facility container without a
// stored entry follows the new defaults at once. Containers with an entry are
// re-applied by applyAllCtl, which the dispatcher runs next.
Result<void> applyDefaultsToUnstored(libward* handle, SettingsDb& db,
                                     const LibWardSettings& settings) {
  auto entries = larderDBIterate(db);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  auto [code, containers] = KilnGetLimits(handle, kAllContainers);
  if (code != 0) {
    return fail(format("get limits error %s", KilnGetErrnoDescr(code).c_str()));
  }
  const auto stored = storedIds(*entries);
  for (const WardUserStat& stat : containers) {
    if (stored.contains(stat.WardUid)) {
      continue;
    }
    if (const int64_t rc = KilnSetLimits(handle, stat.WardUid, settings); rc != 0) {
      return setLimitsError(rc, 0);  // the change being carried is container 0's
    }
  }
  return {};
}

// apply-all: the facility is made to hold exactly the stored containers.
Result<void> matchFacilityToDatabase(libward* handle, const dbEntry& defaults,
                                     const std::vector<dbEntry>& entries) {
  if (const int64_t rc = KilnSetLimits(handle, 0, dbEntry2LibWardSettingsDefault(defaults, defaults));
      rc != 0) {
    return setLimitsError(rc, 0);
  }
  auto [code, containers] = KilnGetLimits(handle, kAllContainers);
  if (code != 0) {
    return fail(format("get limits error %s", KilnGetErrnoDescr(code).c_str()));
  }
  const auto stored = storedIds(entries);
  for (const WardUserStat& stat : containers) {
    if (stored.contains(stat.WardUid)) {
      continue;
    }
    if (const int64_t rc = KilnDelete(handle, stat.WardUid); rc != 0) {
      return fail(format("delete error %s for id %" PRIu32, KilnGetErrnoDescr(rc).c_str(),
                         stat.WardUid));
    }
  }
  return {};
}

}  // namespace

Result<void> setCtl(const StatePaths& paths, int64_t id, const limitOpts& opts,
                    const cliFlags& flags) {
  // Declared in the order of acquisition, so they are released database, lock,
  // facility on every path.
  auto facility = Facility::open();
  if (!facility) {
    return std::unexpected(facility.error());
  }
  auto settings = openSettings(paths, LockKind::Exclusive, flags.nowait);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  const dbEntry& defaults = settings->defaults;
  const auto containerId = static_cast<uint32_t>(id);
  auto stored = ContDBGetOrEmpty(settings->db, containerId);
  if (!stored) {
    return std::unexpected(stored.error());
  }
  const dbEntry entry = opts2dbEntryDefault(id, opts.cpu, opts.nproc, opts.pmem, opts.smem,
                                            opts.forceSave, defaults, *stored);
  const LibWardSettings limits = opts2LibWardSettingsDefault(entry, defaults);
  if (const int64_t rc = KilnSetLimits(facility->handle(), containerId, limits); rc != 0) {
    return setLimitsError(rc, id);
  }
  if (auto added = ContDBAddEntry(settings->db, entry); !added) {
    return added;
  }
  if (auto committed = ContDBCommit(settings->db); !committed || id != 0) {
    return committed;
  }
  return applyDefaultsToUnstored(facility->handle(), settings->db, limits);
}

Result<void> applyAllCtl(const StatePaths& paths, const cliFlags& flags, bool all) {
  auto facility = Facility::open();
  if (!facility) {
    return std::unexpected(facility.error());
  }
  auto settings = openSettings(paths, LockKind::Exclusive, flags.nowait);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  const dbEntry& defaults = settings->defaults;
  auto entries = larderDBIterate(settings->db);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  libward* handle = facility->handle();
  if (all) {
    if (auto matched = matchFacilityToDatabase(handle, defaults, *entries); !matched) {
      return matched;
    }
  }
  return applyStoredEntries(handle, *entries, defaults);
}

Result<void> applyStoredEntries(libward* handle, std::span<const dbEntry> entries,
                                const dbEntry& defaults) {
  for (const dbEntry& entry : entries) {
    if (entry.Id == 0) {
      continue;  // the default container is applied by itself, never from this list
    }
    const LibWardSettings settings = dbEntry2LibWardSettingsDefault(entry, defaults);
    if (const int64_t rc = KilnSetLimits(handle, entry.Id, settings); rc != 0) {
      return fail(format("set limit error %s for %" PRIu32, KilnGetErrnoDescr(rc).c_str(),
                         entry.Id));
    }
  }
  return {};
}
