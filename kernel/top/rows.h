// SPDX-License-Identifier: MIT
// The rows every view shows: two samples of the groups, an interval apart,
// made into one row per container with its CPU in percent over the interval
// and its faults in the interval; and the orders and filters of the views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counters.h"
#include "sample.h"
#include "users.h"

namespace kf::top {

// The readings of one moment, ascending by uid.
struct Sample {
  std::vector<Reading> readings;
  int64_t monotonicUsec = 0;
  int64_t unixSeconds = 0;
};

struct Row {
  uint32_t uid = 0;
  std::string user;
  bool own = false;
  std::optional<Limits> limits;
  Counters counters;              // since the group was made
  std::optional<double> cpuPercent;  // of one core, over the interval
  // Gained in the interval: memory-limit hits, OOM kills, throttled
  // periods, refused forks; absent counters gain nothing.
  int64_t newHits = 0, newKills = 0, newThrottled = 0, newRefused = 0;
  int64_t newPeriods = 0;  // CPU quota periods run in the interval
  int64_t faults() const { return newHits + newKills + newThrottled + newRefused; }
  // Memory in use against the memory limit, 0 to 1 and above; absent
  // without a limit.
  std::optional<double> memoryRatio() const;
};

// One row per reading of now; before (an interval earlier, or none) gives
// the rates. A group made again between the two counts from zero.
std::vector<Row> rowsOf(const Sample* before, const Sample& now, const UserNames& names);

// The columns a view can sort by, in the order the live view shows them.
enum class Key { kUser, kUid, kCpu, kMemory, kSwap, kTasks, kHits, kKills, kThrottled, kRefused, kFaults };
inline constexpr int kKeyCount = 11;
std::string_view keyName(Key key);

// Whether a comes before b sorted by key: the largest first (the user name
// and uid ascending), ties by uid.
bool sortsBefore(const Row& a, const Row& b, Key key);
// Sorts rows so; reverse turns it round.
void sortRows(std::vector<Row>& rows, Key key, bool reverse);

// Whether a row is at or near one of its limits: memory or tasks at 90 % of
// the limit or more, CPU at 90 % of its limit or more, or a fault in the
// interval.
bool nearLimit(const Row& row);

// Whether a row's user name or uid contains text (every row for ""), and
// it is near a limit when onlyNear is set.
bool matches(const Row& row, std::string_view text, bool onlyNear);
// Keeps the rows that match.
void filterRows(std::vector<Row>& rows, std::string_view text, bool onlyNear);

}  // namespace kf::top
