// SPDX-License-Identifier: MIT
// The cgroup v2 mount option favordynmods: without it, the first move of a
// process after a quiet moment waits for an RCU grace period (the kernel's
// fork lock switching to its slow path), and every fork meanwhile goes on in
// the old group; a process that switches uid and forks at once runs far past
// its container's process limit. With it forks and exits take that slow
// path always (an atomic count), and moves never wait.
#pragma once

#include <string>

namespace kf::placer {

// Turns favordynmods on for the cgroup2 mount at point, keeping its other
// options. 0 when it is on now (note says whether it was turned on here),
// or an errno (EINVAL from a kernel older than 6.0, ENOENT when no cgroup2
// mount is at point, ENOTSUP for a mount flag it cannot restate).
int favorDynMods(const std::string& point, std::string& note);

}  // namespace kf::placer
