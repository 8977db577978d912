// The state directory holds the settings database and the lock file, and the
// tool writes there as root: whoever else may create or replace files in it
// could make those writes land elsewhere. So it must belong to the user who
// runs the tool and be writable by nobody else.
#pragma once

#include <string>

#include "common/error.h"

// Fails, naming the directory and the reason, when dir is owned by another
// user or writable by its group or by others. A missing directory passes: the
// first open in it reports that.
[[nodiscard]] Result<void> checkStateDir(const std::string& dir);
