// SPDX-License-Identifier: MIT
#include "limits/facility_changes.h"

#include <cinttypes>

#include "facility/kiln.h"

int64_t setInFacility(libward* handle, uint32_t id, const LibWardSettings& settings,
                      AuditTrail& trail) {
  const int64_t rc = KilnSetLimits(handle, id, settings);
  if (rc == 0) {
    trail.facilitySet(id);
  }
  return rc;
}

int64_t removeFromFacility(libward* handle, uint32_t id, AuditTrail& trail) {
  const int64_t rc = KilnDelete(handle, id);
  if (rc == 0) {
    trail.facilityRemoved(id);
  }
  return rc;
}

std::unexpected<Error> setLimitsError(int64_t code, int64_t id) {
  return fail(format("set limits error %s for id %" PRId64, KilnGetErrnoDescr(code).c_str(), id));
}

std::unexpected<Error> reapplyError(int64_t code, uint32_t id) {
  return fail(format("set limit error %s for %" PRIu32, KilnGetErrnoDescr(code).c_str(), id));
}

std::unexpected<Error> removeError(int64_t code, uint32_t id) {
  return fail(format("delete error %s for id %" PRIu32, KilnGetErrnoDescr(code).c_str(), id));
}

std::unexpected<Error> destroyError(int64_t code, int64_t id) {
  return fail(format("delete error %s got id %" PRId64, KilnGetErrnoDescr(code).c_str(), id));
}
