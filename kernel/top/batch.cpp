// SPDX-License-Identifier: MIT
#include "batch.h"

#include "format.h"

namespace kf::top {

namespace {

Count limitOf(const Row& row, int64_t Limits::*field) {
  return row.limits ? Count{(*row.limits).*field} : Count{};
}

std::string jsonCount(const Count& value) { return value ? countText(value) : "null"; }

}  // namespace

void tabText(std::span<const Row> rows, Writer& out) {
  out << "UID\tUSER\tCONTAINER\tCPU%\tMEM\tSWAP\tTASKS\tCPU\tPMEM\tSMEM\tNPROC\tMEMHITS\tOOMKILLS\t"
         "THROTTLED\tTHROTTLEDSEC\tFORKFAILS\n";
  for (const Row& row : rows) {
    const Counters& c = row.counters;
    const std::string fields[] = {
        std::to_string(row.uid), printable(row.user), row.own ? "own" : "default",
        row.cpuPercent ? fixed(*row.cpuPercent, 1) : "-", countText(c.memory), countText(c.swap),
        countText(c.tasks), countText(limitOf(row, &Limits::cpu)),
        countText(limitOf(row, &Limits::pmem)), countText(limitOf(row, &Limits::swap)),
        countText(limitOf(row, &Limits::nproc)), countText(c.memHits), countText(c.oomKills),
        countText(c.throttled),
        c.throttledUsec ? fixed(static_cast<double>(*c.throttledUsec) / 1e6, 3) : "-",
        countText(c.forksRefused)};
    for (const std::string& field : fields) {
      out << field << (&field == &fields[std::size(fields) - 1] ? '\n' : '\t');
    }
  }
}

void jsonText(std::span<const Row> rows, int64_t unixSeconds, double interval, Writer& out) {
  out << "{\"Time\":" << std::to_string(unixSeconds) << ",\"Interval\":" << fixed(interval, 3)
      << ",\"Containers\":[";
  for (const Row& row : rows) {
    const Counters& c = row.counters;
    if (&row != rows.data()) {
      out << ',';
    }
    out << "{\"Uid\":" + std::to_string(row.uid) + ",\"Uname\":\"" + quotable(row.user) +
           "\",\"Container\":\"" + (row.own ? "own" : "default") + "\",\"CpuPercent\":" +
           (row.cpuPercent ? fixed(*row.cpuPercent, 2) : "null");
    const std::pair<const char*, Count> fields[] = {
        {"Mem", c.memory},
        {"Swap", c.swap},
        {"Tasks", c.tasks},
        {"Cpu", limitOf(row, &Limits::cpu)},
        {"Pmem", limitOf(row, &Limits::pmem)},
        {"Smem", limitOf(row, &Limits::swap)},
        {"Nproc", limitOf(row, &Limits::nproc)},
        {"CpuUsec", c.cpuUsec},
        {"MemHits", c.memHits},
        {"OomEvents", c.oomEvents},
        {"OomKills", c.oomKills},
        {"Periods", c.periods},
        {"Throttled", c.throttled},
        {"ThrottledUsec", c.throttledUsec},
        {"ForksRefused", c.forksRefused}};
    for (const auto& [name, value] : fields) {
      out << ",\"" << name << "\":" << jsonCount(value);
    }
    out << '}';
  }
  out << "]}\n";
}

}  // namespace kf::top
