// SPDX-License-Identifier: MIT
// The sessions in a group, read from /proc: the processes its cgroup.procs
// lists, counted by the session id of each.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "../backend.h"

namespace kf {

// Appends the sessions of group id to out, by session id. proc: an open
// /proc (of the same root the hierarchies were found in); procs: the
// group's cgroup.procs, one pid a line. A process that went meanwhile is
// not counted; a session whose leader is gone has leader -1.
void groupSessions(int proc, uint32_t id, std::string_view procs, std::vector<Session>& out);

}  // namespace kf
