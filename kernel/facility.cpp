// SPDX-License-Identifier: MIT
#include "facility.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <tuple>

#include "errors.h"
#include "text.h"

namespace kf {

namespace {

constexpr int64_t kCpuPeriodUs = 100000;  // quota = percent * 1000 per 100 ms
// A v1 memory limit at or above this is the kernel's "unlimited" (LONG_MAX
// rounded down to a page).
constexpr int64_t kUnlimitedFloor = int64_t{1} << 62;

// A limit file's value: a number, or "max" (v2) or -1 or the page-rounded
// LONG_MAX (v1) for unlimited, which reads as 0.
int parseLimit(std::string_view text, int64_t& value) {
  text = trimmed(text);
  if (text == "max" || text == "-1") {
    value = 0;
    return 0;
  }
  if (!parseInt(text, value) || value < 0) {
    return EIO;
  }
  if (value >= kUnlimitedFloor) {
    value = 0;
  }
  return 0;
}

// The value a limit file takes for limit (0: unlimited).
std::string limitText(int64_t limit, bool v2) {
  return limit > 0 ? decimal(limit) : (v2 ? "max" : "-1");
}

// A usage counter; a counter the kernel does not keep (or a stand-in tree
// lacks) reads as 0.
int64_t counter(int dir, const char* name) {
  std::string text;
  int64_t value = 0;
  if (readText(dir, name, text) != 0 || !parseInt(trimmed(text), value)) {
    return 0;
  }
  return value;
}

}  // namespace

int Facility::write(int dir, const char* name, std::string_view text) const {
  // Only a stand-in tree of plain files may have a control file made.
  return writeText(dir, name, text, !root_.empty());
}

// Opens BASE in every hierarchy, making it first when asked. On v2 each group
// from the root down to BASE must offer the three controllers to its
// children before BASE/N can use them.
int Facility::openBase(bool create) {
  if (create ? baseReady_ : baseOpen_) {
    return 0;
  }
  for (Hierarchy& h : hierarchies_) {
    Fd parent;
    if (const int err = openDir(h.root.get(), ".", parent); err != 0) {
      return err;
    }
    auto enable = [&](int dir) -> int {
      if (!v2_ || !create) {
        return 0;
      }
      std::string text;
      const int err = readText(dir, "cgroup.subtree_control", text);
      if (err != 0 && !(err == ENOENT && !root_.empty())) {  // a new stand-in group has none
        return err;
      }
      const auto enabled = words(trimmed(text));
      std::string missing;
      for (const char* c : kControllers) {
        if (std::none_of(enabled.begin(), enabled.end(), [&](std::string_view w) {
              return w == c || (w.size() > 1 && w[0] == '+' && w.substr(1) == c);
            })) {
          missing += missing.empty() ? "+" : " +";
          missing += c;
        }
      }
      return missing.empty() ? 0 : write(dir, "cgroup.subtree_control", missing);
    };
    for (const std::string& name : tree_) {
      if (const int err = enable(parent.get()); err != 0) {
        return err;
      }
      Fd next;
      if (const int err = openDir(parent.get(), name.c_str(), next); err != 0) {
        return err;
      }
      parent = std::move(next);
    }
    if (const int err = enable(parent.get()); err != 0) {
      return err;
    }
    if (create) {
      if (const int err = makeDir(parent.get(), base_.c_str()); err != 0) {
        return err;
      }
    }
    if (const int err = openDir(parent.get(), base_.c_str(), h.base); err != 0) {
      return err;
    }
    if (const int err = enable(h.base.get()); err != 0) {
      return err;
    }
  }
  baseOpen_ = true;
  baseReady_ = create;
  return 0;
}

// RUN/BASE holds the markers and the lock file. It must be a directory of
// ours that nobody else may write: a marker decides whose limits a group
// gets.
int Facility::openRun(bool create) {
  if (run_.valid()) {
    return 0;
  }
  Fd run;
  if (const int err = openPath(root_ + "/run", run); err != 0) {
    return err;
  }
  if (create) {
    if (const int err = makeDir(run.get(), base_.c_str(), 0700); err != 0) {
      return err;
    }
  }
  Fd dir;
  if (const int err = openDir(run.get(), base_.c_str(), dir); err != 0) {
    return err;
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) {
    return errno;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return EPERM;
  }
  run_ = std::move(dir);
  return 0;
}

int Facility::lockRun(Fd& lock) {
  if (const int err = openRun(true); err != 0) {
    return err;
  }
  lock = Fd(::openat(run_.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    return errno;
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

bool Facility::marked(uint32_t id) const {
  return run_.valid() &&
         ::faccessat(run_.get(), idName(id).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

int Facility::mark(uint32_t id, bool own) {
  const std::string name = idName(id);
  if (!own) {
    return ::unlinkat(run_.get(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  Fd file(::openat(run_.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.valid() ? 0 : errno;
}

int Facility::openGroup(uint32_t id, Group& group) const {
  const std::string name = idName(id);
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    if (!hierarchies_[i].base.valid()) {
      return ENOENT;
    }
    if (const int err = openDir(hierarchies_[i].base.get(), name.c_str(), group.dirs[i]);
        err != 0) {
      return err;
    }
  }
  return 0;
}

int Facility::makeGroup(uint32_t id, Group& group, bool& created) {
  created = false;
  const std::string name = idName(id);
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    if (::mkdirat(hierarchies_[i].base.get(), name.c_str(), 0755) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      const int err = errno;
      if (created) {
        removeGroup(id);
      }
      return err;
    }
  }
  return openGroup(id, group);
}

int Facility::removeGroup(uint32_t id) {
  const std::string name = idName(id);
  int first = 0;
  for (Hierarchy& h : hierarchies_) {
    if (!root_.empty()) {
      emptyPlainDir(h.base.get(), name.c_str());
    }
    const int err = removeDir(h.base.get(), name.c_str());
    if (err != 0 && err != ENOENT && first == 0) {
      first = err;
    }
  }
  return first;
}

// Writes the four limits. On v1 the memory+swap limit may never be below the
// memory limit, so a rise writes memsw first and a fall writes it last.
int Facility::applyLimits(const Group& group, const Limits& limits) {
  const int cpu = dir(group, kCpu);
  const int mem = dir(group, kMem);
  const int64_t quota = limits.cpu > 0 ? limits.cpu * (kCpuPeriodUs / 100) : 0;
  if (v2_) {
    const std::string cpuMax = (quota > 0 ? decimal(quota) : "max") + " " + decimal(kCpuPeriodUs);
    if (const int err = write(cpu, "cpu.max", cpuMax); err != 0) {
      return err;
    }
    if (const int err = write(mem, "memory.max", limitText(limits.pmem, true)); err != 0) {
      return err;
    }
    if (const int err = write(mem, "memory.swap.max", limitText(limits.swap, true)); err != 0) {
      return err == ENOENT ? kErrNoSwap : err;
    }
  } else {
    if (const int err = write(cpu, "cpu.cfs_period_us", decimal(kCpuPeriodUs)); err != 0) {
      return err;
    }
    if (const int err = write(cpu, "cpu.cfs_quota_us", limitText(quota, false)); err != 0) {
      return err;
    }
    // memsw counts memory and swap together; without a memory limit, swap
    // alone cannot be limited on v1.
    int64_t memsw = 0;
    if (limits.pmem > 0 && limits.swap > 0 &&
        __builtin_add_overflow(limits.pmem, limits.swap, &memsw)) {
      memsw = 0;
    }
    std::string text;
    int64_t current = 0;
    if (readText(mem, "memory.limit_in_bytes", text) != 0 || parseLimit(text, current) != 0) {
      current = 0;
    }
    auto above = [](int64_t a, int64_t b) {  // a >= b, 0 being unlimited
      return a == 0 || (b != 0 && a >= b);
    };
    const bool memswFirst = above(memsw, current);
    auto writeMemsw = [&]() {
      const int err = write(mem, "memory.memsw.limit_in_bytes", limitText(memsw, false));
      return err == ENOENT ? kErrNoSwap : err;
    };
    if (memswFirst) {
      if (const int err = writeMemsw(); err != 0) {
        return err;
      }
    }
    if (const int err = write(mem, "memory.limit_in_bytes", limitText(limits.pmem, false));
        err != 0) {
      return err;
    }
    if (!memswFirst) {
      if (const int err = writeMemsw(); err != 0) {
        return err;
      }
    }
  }
  return write(dir(group, kPids), "pids.max", limitText(limits.nproc, true));
}

int Facility::readLimits(const Group& group, Limits& limits) const {
  std::string text;
  const int cpu = dir(group, kCpu);
  const int mem = dir(group, kMem);
  int64_t quota = 0;
  int64_t period = kCpuPeriodUs;
  if (v2_) {
    if (const int err = readText(cpu, "cpu.max", text); err != 0) {
      return err;
    }
    const auto fields = words(trimmed(text));
    if (fields.size() != 2 || parseLimit(fields[0], quota) != 0 || !parseInt(fields[1], period)) {
      return EIO;
    }
  } else {
    if (const int err = readText(cpu, "cpu.cfs_quota_us", text); err != 0) {
      return err;
    }
    if (parseLimit(text, quota) != 0) {
      return EIO;
    }
    if (const int err = readText(cpu, "cpu.cfs_period_us", text); err != 0) {
      return err;
    }
    if (!parseInt(trimmed(text), period)) {
      return EIO;
    }
  }
  if (period <= 0) {
    return EIO;
  }
  limits.cpu = quota > 0 ? (quota * 100 + period / 2) / period : 0;
  const char* memFile = v2_ ? "memory.max" : "memory.limit_in_bytes";
  const char* swapFile = v2_ ? "memory.swap.max" : "memory.memsw.limit_in_bytes";
  int64_t swap = 0;
  for (const auto& [at, name, value] : {std::tuple{mem, memFile, &limits.pmem},
                                        std::tuple{mem, swapFile, &swap},
                                        std::tuple{dir(group, kPids), "pids.max", &limits.nproc}}) {
    if (const int err = readText(at, name, text); err != 0) {
      return err;
    }
    if (parseLimit(text, *value) != 0) {
      return EIO;
    }
  }
  // v1 holds memory + swap; the swap part is what lies above memory.
  limits.swap = (v2_ || swap == 0 || limits.pmem == 0) ? swap : std::max<int64_t>(swap - limits.pmem, 0);
  return 0;
}

Usage Facility::readUsage(const Group& group) const {
  Usage usage;
  const int mem = dir(group, kMem);
  usage.nproc = counter(dir(group, kPids), "pids.current");
  if (v2_) {
    usage.mem = counter(mem, "memory.current");
    usage.swap = counter(mem, "memory.swap.current");
    std::string text;
    if (readText(dir(group, kCpu), "cpu.stat", text) == 0) {
      const auto fields = words(std::string_view(text).substr(0, text.find('\n')));
      int64_t usec = 0;
      if (fields.size() == 2 && fields[0] == "usage_usec" && parseInt(fields[1], usec)) {
        usage.cpuSeconds = usec / 1000000;
      }
    }
  } else {
    usage.mem = counter(mem, "memory.usage_in_bytes");
    usage.swap = std::max<int64_t>(counter(mem, "memory.memsw.usage_in_bytes") - usage.mem, 0);
    if (hierarchies_[kCpu].cpuacct) {
      usage.cpuSeconds = counter(dir(group, kCpu), "cpuacct.usage") / 1000000000;
    }
  }
  return usage;
}

bool Facility::hasProcesses(const Group& group) const {
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    std::string text;
    if (readText(group.dirs[i].get(), "cgroup.procs", text) == 0 && !trimmed(text).empty()) {
      return true;
    }
  }
  return false;
}

// What a follower holds: container 0's limits, or none while it has none.
int Facility::followerLimits(Limits& limits) {
  limits = Limits{};
  Group zero;
  if (!marked(0) || openGroup(0, zero) != 0) {
    return 0;
  }
  return readLimits(zero, limits);
}

int Facility::carryToFollowers(const Limits& limits) {
  std::vector<uint32_t> ids;
  if (const int err = listIds(hierarchies_[0].base.get(), ids); err != 0) {
    return err;
  }
  int first = 0;
  for (const uint32_t id : ids) {
    Group group;
    if (id == 0 || marked(id) || openGroup(id, group) != 0) {
      continue;
    }
    // Every follower is tried; the first refusal is reported.
    if (const int err = applyLimits(group, limits); err != 0 && first == 0) {
      first = err;
    }
  }
  return first;
}

int Facility::lockedGroup(uint32_t id, Fd& lock, Group& group, bool& created) {
  if (const int err = openBase(true); err != 0) {
    return err;
  }
  if (const int err = lockRun(lock); err != 0) {
    return err;
  }
  return makeGroup(id, group, created);
}

int Facility::setLimits(uint32_t id, const Limits& limits) {
  Fd lock;
  Group group;
  bool created = false;
  if (const int err = lockedGroup(id, lock, group, created); err != 0) {
    return err;
  }
  Limits before;
  const bool restorable = !created && readLimits(group, before) == 0;
  if (const int err = applyLimits(group, limits); err != 0) {
    // Never half-applied: the group goes back to what it held, or goes.
    if (created) {
      removeGroup(id);
    } else if (restorable) {
      applyLimits(group, before);
    }
    return err;
  }
  if (const int err = mark(id, true); err != 0) {
    return err;
  }
  return id == 0 ? carryToFollowers(limits) : 0;
}

int Facility::getLimits(uint32_t id, Limits& limits, Usage& usage) {
  if (openRun(false) != 0 || !marked(id) || openBase(false) != 0) {
    return ENOENT;
  }
  Group group;
  if (const int err = openGroup(id, group); err != 0) {
    return err;
  }
  if (const int err = readLimits(group, limits); err != 0) {
    return err;
  }
  usage = readUsage(group);
  return 0;
}

int Facility::ownIds(std::vector<uint32_t>& ids) {
  ids.clear();
  const int err = openRun(false);
  if (err == ENOENT) {
    return 0;  // nothing was ever set since boot
  }
  return err != 0 ? err : listIds(run_.get(), ids);
}

int Facility::remove(uint32_t id) {
  if (openRun(false) != 0 || !marked(id) || openBase(false) != 0) {
    return ENOENT;
  }
  Fd lock;
  if (const int err = lockRun(lock); err != 0) {
    return err;
  }
  Group group;
  const int opened = openGroup(id, group);
  if (opened == 0 && hasProcesses(group)) {
    // Its processes keep a limit: the group follows container 0 again.
    Limits limits;
    if (const int err = followerLimits(limits); err != 0) {
      return err;
    }
    if (const int err = applyLimits(group, limits); err != 0) {
      return err;
    }
  } else if (opened == 0 || opened == ENOENT) {
    if (const int err = removeGroup(id); err != 0) {
      return err;
    }
  } else {
    return opened;
  }
  return mark(id, false);
}

int Facility::place(uint32_t uid, pid_t pid) {
  if (const int err = placeKept(uid, pid); err >= 0) {
    return err;
  }
  Fd lock;
  Group group;
  bool created = false;
  if (const int err = lockedGroup(uid, lock, group, created); err != 0) {
    return err;
  }
  if (created) {
    Limits limits;
    int err = followerLimits(limits);
    if (err == 0) {
      err = applyLimits(group, limits);
    }
    if (err != 0) {
      removeGroup(uid);
      return err;
    }
  }
  return keepAndPlace(uid, group, pid);
}

int Facility::sessions(int64_t id, std::vector<Session>& out) {
  out.clear();
  if (openBase(false) != 0) {
    return 0;  // no group was ever made: no sessions
  }
  const int pidsBase = hierarchies_[v2_ ? 0 : kPids].base.get();
  std::vector<uint32_t> ids;
  if (id >= 0) {
    ids.push_back(static_cast<uint32_t>(id));
  } else if (const int err = listIds(pidsBase, ids); err != 0) {
    return err;
  }
  Fd proc;
  if (const int err = openPath("/proc", proc); err != 0) {
    return err;
  }
  // The session id is the sixth field of /proc/PID/stat, counted after the
  // command name in parentheses (which may itself hold spaces and ')').
  auto sessionOf = [&](int64_t pid, int64_t& sid) {
    Fd dir;
    std::string text;
    if (openDir(proc.get(), decimal(pid).c_str(), dir) != 0 || readText(dir.get(), "stat", text) != 0) {
      return false;
    }
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
      return false;
    }
    const auto fields = words(std::string_view(text).substr(close + 1));
    return fields.size() > 3 && parseInt(fields[3], sid);
  };
  for (const uint32_t group : ids) {
    Fd dir;
    std::string text;
    if (openDir(pidsBase, idName(group).c_str(), dir) != 0 ||
        readText(dir.get(), "cgroup.procs", text) != 0) {
      continue;  // gone meanwhile, or no such group: no sessions
    }
    std::map<int64_t, uint32_t> counts;  // session id -> processes
    for (std::string_view word : words(text, '\n')) {
      int64_t pid = 0;
      int64_t sid = 0;
      if (parseInt(trimmed(word), pid) && sessionOf(pid, sid)) {
        ++counts[sid];
      }
    }
    for (const auto& [sid, count] : counts) {
      int64_t leaderSid = -1;
      const bool alive = sid > 0 && sessionOf(sid, leaderSid) && leaderSid == sid;
      out.push_back(Session{group, static_cast<uint32_t>(sid), count, alive ? sid : -1});
    }
  }
  return 0;
}

}  // namespace kf
