// SPDX-License-Identifier: MIT
#include "counters.h"

#include <algorithm>

#include "../text.h"

namespace kf::top {

namespace {

Count keyedIn(const Text& text, std::string_view key) {
  return text ? keyed(*text, key) : Count{};
}

Count numberIn(const Text& text) { return text ? number(*text) : Count{}; }

Count dividedBy(Count value, int64_t by) {
  return value ? Count{*value / by} : Count{};
}

}  // namespace

Count keyed(std::string_view text, std::string_view key) {
  for (std::string_view line : words(text, '\n')) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      int64_t value = 0;
      if (parseInt(trimmed(line.substr(key.size() + 1)), value)) {
        return value;
      }
      return {};
    }
  }
  return {};
}

Count number(std::string_view text) {
  int64_t value = 0;
  if (!parseInt(trimmed(text), value)) {
    return {};
  }
  return value;
}

Counters parseV1(const V1Texts& texts) {
  Counters out;
  out.cpuUsec = dividedBy(numberIn(texts.cpuacctUsage), 1000);
  out.memory = numberIn(texts.memUsage);
  // memsw counts memory and swap together; what lies above memory is swap.
  if (const Count both = numberIn(texts.memswUsage); both && out.memory) {
    out.swap = std::max<int64_t>(*both - *out.memory, 0);
  }
  out.tasks = numberIn(texts.pidsCurrent);
  out.memHits = numberIn(texts.memFailcnt);
  out.oomKills = keyedIn(texts.oomControl, "oom_kill");
  out.periods = keyedIn(texts.cpuStat, "nr_periods");
  out.throttled = keyedIn(texts.cpuStat, "nr_throttled");
  out.throttledUsec = dividedBy(keyedIn(texts.cpuStat, "throttled_time"), 1000);
  out.forksRefused = keyedIn(texts.pidsEvents, "max");
  return out;
}

Counters parseV2(const V2Texts& texts) {
  Counters out;
  out.cpuUsec = keyedIn(texts.cpuStat, "usage_usec");
  out.memory = numberIn(texts.memCurrent);
  out.swap = numberIn(texts.swapCurrent);
  out.tasks = numberIn(texts.pidsCurrent);
  out.memHits = keyedIn(texts.memEvents, "max");
  out.oomEvents = keyedIn(texts.memEvents, "oom");
  out.oomKills = keyedIn(texts.memEvents, "oom_kill");
  out.periods = keyedIn(texts.cpuStat, "nr_periods");
  out.throttled = keyedIn(texts.cpuStat, "nr_throttled");
  out.throttledUsec = keyedIn(texts.cpuStat, "throttled_usec");
  out.forksRefused = keyedIn(texts.pidsEvents, "max");
  return out;
}

}  // namespace kf::top
