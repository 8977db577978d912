// SPDX-License-Identifier: MIT
// delete, delete-user, destroy, destroy-many and destroy-all: remove
// containers from the facility, with or without their stored settings. The
// default container 0 cannot be removed by itself. What they remove is noted
// in the run's audit trail.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "facility/facility.h"
#include "limits/audit.h"
#include "limits/options.h"
#include "settings/paths.h"

// Removes container id from the facility, then its stored entry, under the
// exclusive lock; the removal of the entry is durable before success.
[[nodiscard]] Result<void> destroyCtlWithDB(const StatePaths& paths, int64_t id,
                                            const cliFlags& flags, AuditTrail& trail);

// Removes container id from the facility; the database is not touched.
[[nodiscard]] Result<void> destroyCtl(int64_t id, AuditTrail& trail);

// destroy-many: destroyCtl for every id of one run, on one facility handle
// opened at the first id that reaches the facility.
class DestroyManyRun {
 public:
  explicit DestroyManyRun(AuditTrail& trail) : trail_(trail) {}
  [[nodiscard]] Result<void> destroy(int64_t id);

 private:
  AuditTrail& trail_;
  std::optional<Facility> facility_;
};

// Removes every container the facility reports; the database is not touched.
[[nodiscard]] Result<void> destroyAllCtl(AuditTrail& trail);
