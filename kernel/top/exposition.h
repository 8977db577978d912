// SPDX-License-Identifier: MIT
// The Prometheus text exposition format of one sample, for node_exporter's
// textfile collector, and the file it reads, replaced whole.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "rows.h"
#include "writer.h"

namespace kf::top {

// Every family with its "# HELP" and "# TYPE" line, then one sample per
// container that has the value, labelled uid="N",user="NAME":
//   wardctl_cpu_usage_seconds_total        counter  CPU time used
//   wardctl_memory_usage_bytes             gauge
//   wardctl_swap_usage_bytes               gauge
//   wardctl_tasks                          gauge
//   wardctl_cpu_limit_cores                gauge    1 is one core
//   wardctl_memory_limit_bytes             gauge
//   wardctl_swap_limit_bytes               gauge
//   wardctl_tasks_limit                    gauge
//   wardctl_memory_limit_hits_total        counter
//   wardctl_memory_oom_events_total        counter  (v2)
//   wardctl_oom_kills_total                counter
//   wardctl_cpu_periods_total              counter
//   wardctl_cpu_throttled_periods_total    counter
//   wardctl_cpu_throttled_seconds_total    counter
//   wardctl_forks_refused_total            counter
//   wardctl_container_own                  gauge    1 own, 0 a follower of container 0
// A limit that is none is +Inf, so that usage over limit stays a plain
// ratio; a counter the kernel does not keep has no sample.
void exposition(std::span<const Row> rows, Writer& out);

// Replaces path as a whole by what write writes: into a new temporary file
// in path's directory (named ".NAME.XXXXXX", which the collector, reading
// *.prom, ignores), mode 0644, then renamed over path. A failure leaves path
// as it was and no temporary file behind.
std::expected<void, std::string> replaceFile(const std::string& path,
                                             const std::function<void(Writer&)>& write);

}  // namespace kf::top
