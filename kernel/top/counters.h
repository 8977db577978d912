// SPDX-License-Identifier: MIT
// What the kernel counts for one control group, read from the texts of its
// files. Pure: texts in, numbers out. A counter the kernel does not keep (a
// file the group lacks, a key an older kernel does not write) is absent,
// never 0, so that "no OOM kill" and "nobody counts OOM kills" stay apart.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kf::top {

// A counter, or absent: std::optional<int64_t> in half the room (the
// kernel's counters are never negative, so the least value marks absent).
// Ten thousand groups hold eleven of them in each of two samples and the
// rows.
class Count {
 public:
  constexpr Count() = default;
  constexpr Count(std::nullopt_t) {}
  constexpr Count(int64_t value) : value_(value) {}
  constexpr bool has_value() const { return value_ != kAbsent; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr int64_t operator*() const { return value_; }
  constexpr int64_t value_or(int64_t other) const { return has_value() ? value_ : other; }
  constexpr void reset() { value_ = kAbsent; }
  friend constexpr bool operator==(Count, Count) = default;
  friend std::ostream& operator<<(std::ostream& out, Count count) {
    return count ? out << *count : out << "absent";
  }

 private:
  static constexpr int64_t kAbsent = INT64_MIN;
  int64_t value_ = kAbsent;
};

struct Counters {
  Count cpuUsec;        // CPU time used by the group, microseconds
  Count memory;         // bytes in use
  Count swap;           // bytes swapped out
  Count tasks;          // tasks (v1: threads too) in the group
  Count memHits;        // times usage reached the memory limit
  Count oomEvents;      // times the group was out of memory (v2 only)
  Count oomKills;       // processes the OOM killer killed in the group
  Count periods;        // CPU quota periods the group ran in
  Count throttled;      // of those, the periods it was throttled in
  Count throttledUsec;  // time it spent throttled, microseconds
  Count forksRefused;   // forks refused by the task limit
};

// A file's text, or nothing when the group has no such file.
using Text = std::optional<std::string>;

// The files of a v1 group, one hierarchy per controller:
//   cpu.stat                    "nr_periods N\nnr_throttled N\nthrottled_time NS\n..."
//   cpuacct.usage               "NS\n" (only where cpuacct shares the cpu hierarchy)
//   memory.usage_in_bytes       "BYTES\n"
//   memory.memsw.usage_in_bytes "BYTES\n" memory plus swap (with swap accounting)
//   memory.failcnt              "N\n" hits of memory.limit_in_bytes
//   memory.oom_control          "oom_kill_disable 0\nunder_oom 0\noom_kill N\n" (oom_kill: 4.13+)
//   pids.current                "N\n"
//   pids.events                 "max N\n"
struct V1Texts {
  Text cpuStat, cpuacctUsage, memUsage, memswUsage, memFailcnt, oomControl, pidsCurrent,
      pidsEvents;
};

// The files of a v2 group, all in the one unified group:
//   cpu.stat             "usage_usec N\nuser_usec N\nsystem_usec N\nnr_periods N\n
//                         nr_throttled N\nthrottled_usec N\n..." (the last three with cpu enabled)
//   memory.current       "BYTES\n"
//   memory.swap.current  "BYTES\n"
//   memory.events        "low N\nhigh N\nmax N\noom N\noom_kill N\n..." (of the subtree)
//   pids.current         "N\n"
//   pids.events          "max N\n"
struct V2Texts {
  Text cpuStat, memCurrent, swapCurrent, memEvents, pidsCurrent, pidsEvents;
};

Counters parseV1(const V1Texts& texts);
Counters parseV2(const V2Texts& texts);

// The number after "key " on a line of its own in a "key value" file.
Count keyed(std::string_view text, std::string_view key);
// A file holding one decimal number and a newline.
Count number(std::string_view text);

}  // namespace kf::top
