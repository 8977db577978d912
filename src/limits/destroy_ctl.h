// delete, delete-user, destroy, destroy-many and destroy-all: remove
// containers from the facility, with or without their stored settings. The
// default container 0 cannot be removed by itself.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "limits/options.h"
#include "settings/paths.h"

// Removes container id from the facility, then its stored entry, under the
// exclusive lock.
[[nodiscard]] Result<void> destroyCtlWithDB(const StatePaths& paths, int64_t id,
                                            const cliFlags& flags);

// Removes container id from the facility; the database is not touched.
[[nodiscard]] Result<void> destroyCtl(int64_t id);

// Removes every container the facility reports; the database is not touched.
[[nodiscard]] Result<void> destroyAllCtl();
