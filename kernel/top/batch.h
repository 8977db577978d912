// SPDX-License-Identifier: MIT
// The batch views: one block of tab-separated lines per refresh, as
// `wardctl list` prints (a header line, then one row per container), or one
// JSON object per refresh on a line of its own.
#pragma once

#include <span>
#include <string>

#include "rows.h"
#include "writer.h"

namespace kf::top {

// Tab-separated, every number in plain units (bytes, tasks, seconds), a
// limit of 0 being none, "-" for what is not known:
//   UID USER CONTAINER CPU% MEM SWAP TASKS CPU PMEM SMEM NPROC
//   MEMHITS OOMKILLS THROTTLED THROTTLEDSEC FORKFAILS
// CONTAINER is "own" or "default" (a follower of container 0).
void tabText(std::span<const Row> rows, Writer& out);

// {"Time":UNIX,"Interval":SECONDS,"Containers":[{"Uid":N,"Uname":"...",
// "Container":"own","CpuPercent":X,"Mem":N,"Swap":N,"Tasks":N,"Cpu":N,
// "Pmem":N,"Smem":N,"Nproc":N,"CpuUsec":N,"MemHits":N,"OomEvents":N,
// "OomKills":N,"Periods":N,"Throttled":N,"ThrottledUsec":N,
// "ForksRefused":N},...]} and a newline; null for what is not known.
void jsonText(std::span<const Row> rows, int64_t unixSeconds, double interval, Writer& out);

}  // namespace kf::top
