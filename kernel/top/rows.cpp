// SPDX-License-Identifier: MIT
#include "rows.h"

#include <algorithm>

#include "../text.h"

namespace kf::top {

namespace {

// What a counter gained between two readings; a counter that went down
// belongs to a group made again, which counts from zero.
int64_t gained(const Count& before, const Count& now) {
  if (!now) {
    return 0;
  }
  if (!before || *now < *before) {
    return before ? *now : 0;
  }
  return *now - *before;
}

std::optional<double> cpuOf(const Reading* before, const Reading& now, int64_t usec) {
  if (before == nullptr || usec <= 0) {
    return {};
  }
  int64_t used = 0;
  if (now.counters.cpuUsec && before->counters.cpuUsec) {
    used = gained(before->counters.cpuUsec, now.counters.cpuUsec);
  } else if (now.tasks && before->tasks) {
    used = gainedUsec(*before->tasks, *now.tasks);
  } else {
    return {};
  }
  return 100.0 * static_cast<double>(used) / static_cast<double>(usec);
}

double ratio(const Count& used, int64_t limit) {
  return used && limit > 0 ? static_cast<double>(*used) / static_cast<double>(limit) : -1;
}

// The value a row sorts by under key; larger first.
double weight(const Row& row, Key key) {
  switch (key) {
    case Key::kCpu: return row.cpuPercent.value_or(-1);
    case Key::kMemory: {
      // Against the limit; rows without one after all that have one, by size.
      const auto r = row.memoryRatio();
      return r ? *r * 1e15 : static_cast<double>(row.counters.memory.value_or(-1)) / 1e6;
    }
    case Key::kSwap: return static_cast<double>(row.counters.swap.value_or(-1));
    case Key::kTasks: return static_cast<double>(row.counters.tasks.value_or(-1));
    case Key::kHits: return static_cast<double>(row.newHits);
    case Key::kKills: return static_cast<double>(row.newKills);
    case Key::kThrottled: return static_cast<double>(row.newThrottled);
    case Key::kRefused: return static_cast<double>(row.newRefused);
    case Key::kFaults: return static_cast<double>(row.faults());
    case Key::kUser:
    case Key::kUid: break;
  }
  return 0;
}

}  // namespace

std::optional<double> Row::memoryRatio() const {
  if (!limits || limits->pmem <= 0 || !counters.memory) {
    return {};
  }
  return ratio(counters.memory, limits->pmem);
}

std::vector<Row> rowsOf(const Sample* before, const Sample& now, const UserNames& names) {
  std::vector<Row> rows;
  rows.reserve(now.readings.size());
  const int64_t usec = before != nullptr ? now.monotonicUsec - before->monotonicUsec : 0;
  auto old = before != nullptr ? before->readings.begin() : now.readings.end();
  const auto oldEnd = before != nullptr ? before->readings.end() : now.readings.end();
  for (const Reading& reading : now.readings) {
    while (old != oldEnd && old->uid < reading.uid) {
      ++old;
    }
    const Reading* prior = old != oldEnd && old->uid == reading.uid ? &*old : nullptr;
    Row row;
    row.uid = reading.uid;
    row.user = names.name(reading.uid);
    row.own = reading.own;
    row.limits = reading.limits;
    row.counters = reading.counters;
    row.cpuPercent = cpuOf(prior, reading, usec);
    if (prior != nullptr) {
      const Counters& a = prior->counters;
      const Counters& b = reading.counters;
      row.newHits = gained(a.memHits, b.memHits);
      row.newKills = gained(a.oomKills, b.oomKills);
      row.newThrottled = gained(a.throttled, b.throttled);
      row.newRefused = gained(a.forksRefused, b.forksRefused);
      row.newPeriods = gained(a.periods, b.periods);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string_view keyName(Key key) {
  static constexpr std::string_view kNames[kKeyCount] = {
      "user", "uid", "cpu", "memory", "swap", "tasks", "limit hits", "oom kills",
      "throttled", "refused forks", "faults"};
  return kNames[static_cast<int>(key)];
}

bool sortsBefore(const Row& a, const Row& b, Key key) {
  if (key == Key::kUser && a.user != b.user) {
    return a.user < b.user;
  }
  if (key != Key::kUser && key != Key::kUid) {
    const double wa = weight(a, key);
    const double wb = weight(b, key);
    if (wa != wb) {
      return wa > wb;
    }
  }
  return a.uid < b.uid;
}

void sortRows(std::vector<Row>& rows, Key key, bool reverse) {
  std::sort(rows.begin(), rows.end(), [key](const Row& a, const Row& b) { return sortsBefore(a, b, key); });
  if (reverse) {
    std::reverse(rows.begin(), rows.end());
  }
}

bool nearLimit(const Row& row) {
  if (row.faults() > 0) {
    return true;
  }
  if (!row.limits) {
    return false;
  }
  const Limits& l = *row.limits;
  return ratio(row.counters.memory, l.pmem) >= 0.9 || ratio(row.counters.tasks, l.nproc) >= 0.9 ||
         (row.cpuPercent && l.cpu > 0 && *row.cpuPercent >= 0.9 * static_cast<double>(l.cpu));
}

bool matches(const Row& row, std::string_view text, bool onlyNear) {
  if (onlyNear && !nearLimit(row)) {
    return false;
  }
  return text.empty() || row.user.find(text) != std::string::npos ||
         decimal(row.uid).find(text) != std::string::npos;
}

void filterRows(std::vector<Row>& rows, std::string_view text, bool onlyNear) {
  std::erase_if(rows, [&](const Row& row) { return !matches(row, text, onlyNear); });
}

}  // namespace kf::top
