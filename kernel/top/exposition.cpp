// SPDX-License-Identifier: MIT
#include "exposition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "format.h"
#include "../text.h"

namespace kf::top {

namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::optional<double> (*value)(const Row&);
};

std::optional<double> seconds(const Count& usec) {
  return usec ? std::optional<double>(static_cast<double>(*usec) / 1e6) : std::nullopt;
}

std::optional<double> plain(const Count& value) {
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// A limit of 0 is none: +Inf.
std::optional<double> limit(const Row& row, int64_t Limits::*field, double unit) {
  if (!row.limits) {
    return {};
  }
  const int64_t value = (*row.limits).*field;
  return value == 0 ? HUGE_VAL : static_cast<double>(value) / unit;
}

constexpr Family kFamilies[] = {
    {"wardctl_cpu_usage_seconds_total", "counter", "CPU time used by the user's group.",
     [](const Row& r) { return seconds(r.counters.cpuUsec); }},
    {"wardctl_memory_usage_bytes", "gauge", "Memory in use by the user's group.",
     [](const Row& r) { return plain(r.counters.memory); }},
    {"wardctl_swap_usage_bytes", "gauge", "Swap in use by the user's group.",
     [](const Row& r) { return plain(r.counters.swap); }},
    {"wardctl_tasks", "gauge", "Tasks in the user's group.",
     [](const Row& r) { return plain(r.counters.tasks); }},
    {"wardctl_cpu_limit_cores", "gauge", "CPU limit in cores (1 is one core); +Inf for none.",
     [](const Row& r) { return limit(r, &Limits::cpu, 100); }},
    {"wardctl_memory_limit_bytes", "gauge", "Memory limit; +Inf for none.",
     [](const Row& r) { return limit(r, &Limits::pmem, 1); }},
    {"wardctl_swap_limit_bytes", "gauge", "Swap limit; +Inf for none.",
     [](const Row& r) { return limit(r, &Limits::swap, 1); }},
    {"wardctl_tasks_limit", "gauge", "Task limit; +Inf for none.",
     [](const Row& r) { return limit(r, &Limits::nproc, 1); }},
    {"wardctl_memory_limit_hits_total", "counter", "Times memory use reached the memory limit.",
     [](const Row& r) { return plain(r.counters.memHits); }},
    {"wardctl_memory_oom_events_total", "counter", "Times the group ran out of memory.",
     [](const Row& r) { return plain(r.counters.oomEvents); }},
    {"wardctl_oom_kills_total", "counter", "Processes of the group killed by the OOM killer.",
     [](const Row& r) { return plain(r.counters.oomKills); }},
    {"wardctl_cpu_periods_total", "counter", "CPU quota periods in which the group ran.",
     [](const Row& r) { return plain(r.counters.periods); }},
    {"wardctl_cpu_throttled_periods_total", "counter", "CPU quota periods in which the group was throttled.",
     [](const Row& r) { return plain(r.counters.throttled); }},
    {"wardctl_cpu_throttled_seconds_total", "counter", "Time the group was throttled by its CPU limit.",
     [](const Row& r) { return seconds(r.counters.throttledUsec); }},
    {"wardctl_forks_refused_total", "counter", "Forks refused by the task limit.",
     [](const Row& r) { return plain(r.counters.forksRefused); }},
    {"wardctl_container_own", "gauge", "1 for a container of its own, 0 for a follower of container 0.",
     [](const Row& r) { return std::optional<double>(r.own ? 1 : 0); }},
};

void appendValue(Writer& out, double value) {
  if (std::isinf(value)) {
    out << "+Inf";
    return;
  }
  // The shortest text that reads back as the same double.
  char text[32];
  out << std::string_view(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

}  // namespace

void exposition(std::span<const Row> rows, Writer& out) {
  // The labels of each row, escaped once for every family.
  std::vector<std::string> labels;
  labels.reserve(rows.size());
  for (const Row& row : rows) {
    labels.push_back("{uid=\"" + decimal(row.uid) + "\",user=\"" + quotable(row.user) + "\"} ");
  }
  for (const Family& family : kFamilies) {
    out << "# HELP " << family.name << ' ' << family.help << "\n# TYPE " << family.name << ' '
        << family.type << '\n';
    for (size_t i = 0; i < rows.size(); ++i) {
      if (const std::optional<double> value = family.value(rows[i])) {
        out << family.name << labels[i];
        appendValue(out, *value);
        out << '\n';
      }
    }
  }
}

std::expected<void, std::string> replaceFile(const std::string& path,
                                             const std::function<void(Writer&)>& write) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    return std::unexpected(path + ": not a file name");
  }
  std::string temporary = dir + "/." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return std::unexpected(path + ": no temporary file in " + dir + ": " + std::strerror(errno));
  }
  int err = 0;
  Writer out(fd);
  write(out);
  if (!out.flush()) {
    err = errno;
  }
  if (err == 0 && ::fchmod(fd, 0644) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
  }
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(path + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace kf::top
