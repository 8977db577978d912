// SPDX-License-Identifier: MIT
// The report of what placement left undone: per uid, how many of its
// processes run outside its container, and in which group.
#pragma once

#include <string>

#include "../backend.h"
#include "placer.h"

namespace kf::placer {

// Writes the report's lines to out, one per uid and group, in ascending
// order of uid and then group:
//   UID TAB CONTAINER TAB PROCESSES TAB GROUP TAB WHY
// CONTAINER is "own" (a container of its own), "default" (none of its own,
// but container 0 has limits, which a placed user's group follows) or "none";
// GROUP is the group's path as /proc/PID/cgroup names it, with control
// characters and '\' written as \ooo; WHY is "escaped" (the daemon should
// have moved them) or "left" (left alone on purpose: a tree that belongs to
// another manager). limited is set when an "escaped" line is of an "own" or
// "default" uid. 0, or an errno or code of errors.h.
int report(Backend& backend, const Range& range, std::string& out, bool& limited);

}  // namespace kf::placer
