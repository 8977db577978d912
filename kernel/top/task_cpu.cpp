// SPDX-License-Identifier: MIT
#include "task_cpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "../text.h"
#include "../tree.h"

namespace kf::top {

namespace {

int64_t usecPerTick() {
  static const int64_t value = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? 1000000 / hz : 10000;
  }();
  return value;
}

}  // namespace

bool statTicks(std::string_view text, int64_t& ticks) {
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) {
    return false;
  }
  // After COMM: STATE is field 3, so UTIME (14) and STIME (15) are the
  // twelfth and thirteenth words.
  const std::vector<std::string_view> fields = words(text.substr(close + 1));
  int64_t user = 0;
  int64_t system = 0;
  if (fields.size() < 13 || !parseInt(fields[11], user) || !parseInt(fields[12], system)) {
    return false;
  }
  ticks = user + system;
  return true;
}

int taskTimes(int dir, int proc, std::vector<TaskTime>& out) {
  out.clear();
  std::string text;
  if (const int err = readKernelText(dir, "cgroup.procs", text); err != 0) {
    return err;
  }
  std::string stat;
  for (std::string_view line : words(text, '\n')) {
    int64_t pid = 0;
    if (!parseInt(line, pid) || pid <= 0) {
      continue;
    }
    // The name is a decimal number from the kernel's own list.
    const std::string name = decimal(pid) + "/stat";
    int64_t ticks = 0;
    if (readKernelText(proc, name.c_str(), stat) == 0 && statTicks(stat, ticks)) {
      out.push_back(TaskTime{static_cast<pid_t>(pid), ticks * usecPerTick()});
    }
  }
  std::sort(out.begin(), out.end(), [](const TaskTime& a, const TaskTime& b) { return a.pid < b.pid; });
  return 0;
}

int64_t gainedUsec(std::span<const TaskTime> before, std::span<const TaskTime> now) {
  int64_t gained = 0;
  auto old = before.begin();
  for (const TaskTime& task : now) {
    while (old != before.end() && old->pid < task.pid) {
      ++old;
    }
    if (old != before.end() && old->pid == task.pid) {
      gained += std::max<int64_t>(task.usec - old->usec, 0);
    } else {
      gained += task.usec;
    }
  }
  return gained;
}

}  // namespace kf::top
