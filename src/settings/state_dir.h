// SPDX-License-Identifier: MIT
// The state directory holds the settings database and the lock file, and the
// tool writes there as root: whoever else may create or replace files in it,
// or rename it or any directory above it, could make those writes land
// elsewhere or make the tool read their own database. So the directory must
// belong to the user who runs the tool and be writable by nobody else, every
// directory above it must belong to root or that user and be writable by
// nobody else unless it is sticky, and a symbolic link on the way must belong
// to root or that user. The directory is then used through one descriptor.
#pragma once

#include <string>

#include "common/error.h"
#include "larder/dir_anchor.h"

// Walks dir from the root (or the working directory for a relative path) one
// directory descriptor at a time, checking each step as above, and anchors
// the files in dir to the descriptor reached in files (larder::DirAnchor). Fails,
// naming the directory and the reason, when a step is unsafe; a missing
// directory fails with the system's error (ENOENT) for the caller to name.
[[nodiscard]] Result<larder::DirAnchor> openStateDir(larder::FileSystem& files,
                                                    const std::string& dir);
