// SPDX-License-Identifier: MIT
#include "sample.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../tree.h"
#include "group_files.h"

namespace kf::top {

namespace {

// What went amiss while a group was read.
struct Misses {
  bool any = false;   // a file could not be read
  bool gone = false;  // the kernel said the group itself went (ENODEV: a file of a removed group)
};

// A file of the group, absent when the group lacks it.
Text readFile(const ControlFiles& files, int dir, const char* name, Misses& misses) {
  std::string text;
  const int err = files.read(dir, name, text);
  if (err == 0) {
    return text;
  }
  misses.any = true;
  misses.gone = misses.gone || err == ENODEV;
  return {};
}

// A group whose directory is still open but was removed has no files at
// all; cgroup.procs is in every group.
bool vanished(int dir) { return ::faccessat(dir, "cgroup.procs", F_OK, AT_SYMLINK_NOFOLLOW) != 0; }

// The limit files of a v2 group whose parent does not pass a controller on
// (systemd enables cpu for the user slices only once one of them has a
// CPU quota): without the controller there is no limit, as systemd reports.
class ControllerOff final : public ControlFiles {
 public:
  explicit ControllerOff(const ControlFiles& files) : files_(files) {}
  int read(int dir, const char* name, std::string& out) const override {
    const int err = files_.read(dir, name, out);
    if (err != ENOENT || vanished(dir)) {
      return err;
    }
    out = std::string_view(name) == "cpu.max" ? "max 100000\n" : "max\n";
    return 0;
  }
  int write(int, const char*, std::string_view) const override { return EROFS; }
  int removeGroup(int, const char*) const override { return EROFS; }
  int openWriter(int, const char*, Fd&) const override { return EROFS; }

 private:
  const ControlFiles& files_;
};

// Refused forks below a v2 group. A kernel without pids.events.local
// (before 6.10) counts a refused fork in the group the fork was tried in,
// not in the one whose limit refused it: under a user slice that is a
// session's scope or the user's manager. The slice's count is then the sum
// over its subtree, and a session that ended took its count along.
Count refusedBelow(const ControlFiles& files, int dir, int depth) {
  std::string text;
  Count sum;
  if (files.read(dir, "pids.events", text) == 0) {
    sum = keyed(text, "max");
  }
  const int fd = depth < 8 ? ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* list = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (list == nullptr) {
    if (fd >= 0) {
      ::close(fd);
    }
    return sum;
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    Fd child;
    if (entry->d_type != DT_DIR || name == "." || name == ".." ||
        openGroup(dir, entry->d_name, child) != 0) {
      continue;
    }
    if (const Count below = refusedBelow(files, child.get(), depth + 1)) {
      sum = sum.value_or(0) + *below;
    }
  }
  ::closedir(list);
  return sum;
}

}  // namespace

int procDir() {
  static const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

unsigned hierarchiesFor(const Want& want, const Layout& layout) {
  unsigned bits = 1u << kPids;
  if (want.gauges || want.faults || layout.cpuacct) {
    bits |= 1u << kCpu;
  }
  if (want.gauges || want.faults) {
    bits |= 1u << kMem;
  }
  return bits;
}

int readGroup(const Group& group, const Layout& layout, const Want& want, Reading& out) {
  const ControlFiles& files = *layout.files;
  Misses misses;
  const int cpu = group.at(kCpu);
  const int mem = group.at(kMem);
  const int pids = group.at(kPids);
  if (layout.unified) {
    V2Texts texts;
    // cpu.stat holds the CPU time too.
    texts.cpuStat = readFile(files, cpu, "cpu.stat", misses);
    if (want.gauges) {
      texts.memCurrent = readFile(files, mem, "memory.current", misses);
      texts.swapCurrent = readFile(files, mem, "memory.swap.current", misses);
      texts.pidsCurrent = readFile(files, pids, "pids.current", misses);
    }
    if (want.faults) {
      texts.memEvents = readFile(files, mem, "memory.events", misses);
      texts.pidsEvents = readFile(files, pids, "pids.events", misses);
    }
    out.counters = parseV2(texts);
    if (out.counters.forksRefused &&
        ::faccessat(pids, "pids.events.local", F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      out.counters.forksRefused = refusedBelow(files, pids, 0);
    }
  } else {
    V1Texts texts;
    if (want.faults) {
      texts.cpuStat = readFile(files, cpu, "cpu.stat", misses);
      texts.memFailcnt = readFile(files, mem, "memory.failcnt", misses);
      texts.oomControl = readFile(files, mem, "memory.oom_control", misses);
      texts.pidsEvents = readFile(files, pids, "pids.events", misses);
    }
    if (layout.cpuacct) {
      texts.cpuacctUsage = readFile(files, cpu, "cpuacct.usage", misses);
    }
    if (want.gauges) {
      texts.memUsage = readFile(files, mem, "memory.usage_in_bytes", misses);
      texts.memswUsage = readFile(files, mem, "memory.memsw.usage_in_bytes", misses);
      texts.pidsCurrent = readFile(files, pids, "pids.current", misses);
    }
    out.counters = parseV1(texts);
    if (!layout.cpuacct && want.taskCpu) {
      std::vector<TaskTime> tasks;
      if (taskTimes(pids, procDir(), tasks) == 0) {
        out.tasks = std::move(tasks);
      } else {
        misses.any = true;
      }
    }
  }
  if (want.gauges) {
    Limits limits;
    const int err = layout.unified ? layout.dialect->read(ControllerOff(files), group, limits)
                                   : layout.dialect->read(files, group, limits);
    if (err == 0) {
      out.limits = limits;
    }
    misses.any = misses.any || err != 0;
    misses.gone = misses.gone || err == ENOENT || err == ENODEV;
  }
  // Every file was read, so the group was there for each of them: the
  // reading stands, whatever became of the group since. This spares a
  // look per group, every refresh, where nothing went amiss.
  if (!misses.any) {
    return 0;
  }
  // A group removed while it was read has no files left: its reading does
  // not count. The kernel says so of a file read from it (ENODEV); one not
  // opened yet is merely missing, as is cgroup.procs then.
  if (vanished(pids)) {
    return ENOENT;
  }
  if (misses.gone && !layout.unified && (vanished(cpu) || vanished(mem))) {
    return ENOENT;
  }
  return misses.gone ? ENOENT : 0;
}

}  // namespace kf::top
