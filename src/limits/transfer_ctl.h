// SPDX-License-Identifier: MIT
// export-limits and import-limits: move the whole settings database to and
// from a JSON file. Both print nothing on success.
#pragma once

#include <string>

#include "common/error.h"
#include "limits/audit.h"
#include "limits/options.h"
#include "settings/paths.h"

// Writes every stored entry to `file` under the shared lock. The file is not
// created or touched when the database cannot be read.
[[nodiscard]] Result<void> exportDatabase(const StatePaths& paths, const std::string& file,
                                          const cliFlags& flags);

// Replaces the database by the entries of `file` (read before any lock is
// taken; a bad file changes nothing), then applies every imported container
// but the default one. The switch to the new entries is atomic: a crash leaves
// exactly the old or exactly the new database.
[[nodiscard]] Result<void> importDatabase(const StatePaths& paths, const std::string& file,
                                          const cliFlags& flags, AuditTrail& trail);
