// SPDX-License-Identifier: MIT
// The state file shared by every process that uses the simulator. Each call
// holds an exclusive flock on a lock file beside it (PATH.lock) for its whole
// duration, and a change replaces the file atomically (a temporary file in the
// same directory, renamed over it), so concurrent processes never lose or
// tear an update. The lock is not taken on the state file itself because the
// rename gives that path a new inode with every change.
#pragma once

#include <functional>
#include <string>

#include "state.h"

namespace sim {

enum class Access { Read, Change };

// Loads the state at path (a missing file or directory is an empty state),
// runs use on it and, for Access::Change when use returns 0, writes it back,
// creating the file and its directory when missing. use may run twice, the
// first time on an empty state, when the directory is missing. Returns use's code, EIO
// for a malformed file, or the errno of a failing system call.
int withLockedState(const std::string& path, Access access,
                    const std::function<int(State&)>& use);

}  // namespace sim
