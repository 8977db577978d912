// SPDX-License-Identifier: MIT
#include "limit_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "../errors.h"
#include "../text.h"

namespace kf {

namespace {

constexpr int64_t kCpuPeriodUs = 100000;  // quota = percent * 1000 per 100 ms
// A v1 memory limit at or above this is the kernel's "unlimited" (LONG_MAX
// rounded down to a page).
constexpr int64_t kUnlimitedFloor = int64_t{1} << 62;
constexpr int64_t kNoLimit = -1;  // "unlimited" while values are compared

// A limit file's value as the kernel holds it: a number, or kNoLimit for
// "max" (v2), -1 or the page-rounded LONG_MAX (v1).
bool parseRaw(std::string_view text, int64_t& value) {
  text = trimmed(text);
  if (text == "max" || text == "-1") {
    value = kNoLimit;
    return true;
  }
  if (!parseInt(text, value) || value < 0) {
    return false;
  }
  if (value >= kUnlimitedFloor) {
    value = kNoLimit;
  }
  return true;
}

// The facility's form of a kernel value: 0 is unlimited, so a limit of 0 in
// the kernel's files (which the facility never writes) reads as 1, the
// smallest limit there is, never as no limit.
int64_t facilityValue(int64_t raw) { return raw == kNoLimit ? 0 : (raw == 0 ? 1 : raw); }

int parseLimit(std::string_view text, int64_t& value) {
  int64_t raw = 0;
  if (!parseRaw(text, raw)) {
    return EIO;
  }
  value = facilityValue(raw);
  return 0;
}

// A limit file's value in the facility's form.
int readLimit(const ControlFiles& files, int dir, const char* name, int64_t& value) {
  std::string text;
  if (const int err = files.read(dir, name, text); err != 0) {
    return err;
  }
  return parseLimit(text, value);
}

// The text a limit file takes for limit (0: unlimited).
std::string limitText(int64_t limit, const char* unlimited) {
  return limit > 0 ? decimal(limit) : unlimited;
}

// Writes a limit file unless it holds that limit already (compared as
// values: v1 writes -1 and reads back the page-rounded LONG_MAX).
int putLimit(const ControlFiles& files, int dir, const char* name, int64_t limit,
             const char* unlimited) {
  std::string text;
  int64_t current = 0;
  if (files.read(dir, name, text) == 0 && parseRaw(text, current) &&
      current == (limit > 0 ? limit : kNoLimit)) {
    return 0;
  }
  return files.write(dir, name, limitText(limit, unlimited));
}

// Writes a file unless it holds exactly text already.
int putText(const ControlFiles& files, int dir, const char* name, const std::string& text) {
  std::string current;
  if (files.read(dir, name, current) == 0 && trimmed(current) == text) {
    return 0;
  }
  return files.write(dir, name, text);
}

// The kernel's refusal of one limit, as the code that names it.
int refusal(int err, int busy, int refused) {
  if (err == EBUSY) {
    return busy;
  }
  return err == EINVAL ? refused : err;
}

// A usage counter; a counter the kernel does not keep (or a stand-in tree
// lacks) reads as 0.
int64_t counter(const ControlFiles& files, int dir, const char* name) {
  std::string text;
  int64_t value = 0;
  if (files.read(dir, name, text) != 0 || !parseInt(trimmed(text), value)) {
    return 0;
  }
  return value;
}

int64_t quotaOf(int64_t cpu) { return cpu > 0 ? cpu * (kCpuPeriodUs / 100) : 0; }

int64_t percentOf(int64_t quota, int64_t period) {
  return quota > 0 ? (quota * 100 + period / 2) / period : 0;
}

class V1 final : public Dialect {
 public:
  explicit V1(bool cpuacct) : cpuacct_(cpuacct) {}

  int offerControllers(const ControlFiles&, int) const override { return 0; }

  // On v1 the memory+swap limit may never be below the memory limit, so a
  // rise writes memsw first and a fall writes it last.
  int write(const ControlFiles& files, const Group& group, const Limits& limits) const override {
    const int cpu = group.at(kCpu);
    const int mem = group.at(kMem);
    if (const int err = putLimit(files, cpu, "cpu.cfs_period_us", kCpuPeriodUs, "-1"); err != 0) {
      return refusal(err, kErrCpuRefused, kErrCpuRefused);
    }
    if (const int err = putLimit(files, cpu, "cpu.cfs_quota_us", quotaOf(limits.cpu), "-1");
        err != 0) {
      return refusal(err, kErrCpuRefused, kErrCpuRefused);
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
    if (files.read(mem, "memory.limit_in_bytes", text) != 0 || parseLimit(text, current) != 0) {
      current = 0;
    }
    auto above = [](int64_t a, int64_t b) {  // a >= b, 0 being unlimited
      return a == 0 || (b != 0 && a >= b);
    };
    const bool memswFirst = above(memsw, current);
    auto writeMemsw = [&]() {
      const int err = putLimit(files, mem, "memory.memsw.limit_in_bytes", memsw, "-1");
      return err == ENOENT ? kErrNoSwap : refusal(err, kErrSwapBusy, kErrSwapRefused);
    };
    if (memswFirst) {
      if (const int err = writeMemsw(); err != 0) {
        return err;
      }
    }
    if (const int err = putLimit(files, mem, "memory.limit_in_bytes", limits.pmem, "-1"); err != 0) {
      return refusal(err, kErrMemBusy, kErrMemRefused);
    }
    if (!memswFirst) {
      if (const int err = writeMemsw(); err != 0) {
        return err;
      }
    }
    const int err = putLimit(files, group.at(kPids), "pids.max", limits.nproc, "max");
    return refusal(err, kErrNprocRefused, kErrNprocRefused);
  }

  int read(const ControlFiles& files, const Group& group, Limits& limits) const override {
    std::string text;
    int64_t quota = 0;
    int64_t period = 0;
    if (const int err = readLimit(files, group.at(kCpu), "cpu.cfs_quota_us", quota); err != 0) {
      return err;
    }
    if (const int err = files.read(group.at(kCpu), "cpu.cfs_period_us", text); err != 0) {
      return err;
    }
    if (!parseInt(trimmed(text), period) || period <= 0) {
      return EIO;
    }
    limits.cpu = percentOf(quota, period);
    int64_t memsw = 0;
    for (const auto& [at, name, value] :
         {std::tuple{group.at(kMem), "memory.limit_in_bytes", &limits.pmem},
          std::tuple{group.at(kMem), "memory.memsw.limit_in_bytes", &memsw},
          std::tuple{group.at(kPids), "pids.max", &limits.nproc}}) {
      if (const int err = readLimit(files, at, name, *value); err != 0) {
        return err;
      }
    }
    // memsw holds memory + swap; the swap part is what lies above memory,
    // and none at all is the smallest swap limit, not no limit.
    limits.swap = (memsw == 0 || limits.pmem == 0) ? memsw
                                                   : std::max<int64_t>(memsw - limits.pmem, 1);
    return 0;
  }

  Usage usage(const ControlFiles& files, const Group& group) const override {
    Usage usage;
    const int mem = group.at(kMem);
    usage.nproc = counter(files, group.at(kPids), "pids.current");
    usage.mem = counter(files, mem, "memory.usage_in_bytes");
    usage.swap = std::max<int64_t>(counter(files, mem, "memory.memsw.usage_in_bytes") - usage.mem, 0);
    if (cpuacct_) {
      usage.cpuSeconds = counter(files, group.at(kCpu), "cpuacct.usage") / 1000000000;
    }
    return usage;
  }

 private:
  bool cpuacct_;
};

class V2 final : public Dialect {
 public:
  // Each group from the root down to BASE must offer the three controllers
  // to its children before BASE/N can use them.
  int offerControllers(const ControlFiles& files, int dir) const override {
    std::string text;
    if (const int err = files.read(dir, "cgroup.subtree_control", text); err != 0) {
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
    return missing.empty() ? 0 : files.write(dir, "cgroup.subtree_control", missing);
  }

  int write(const ControlFiles& files, const Group& group, const Limits& limits) const override {
    const int64_t quota = quotaOf(limits.cpu);
    const std::string cpuMax = (quota > 0 ? decimal(quota) : "max") + " " + decimal(kCpuPeriodUs);
    if (const int err = putText(files, group.at(kCpu), "cpu.max", cpuMax); err != 0) {
      return refusal(err, kErrCpuRefused, kErrCpuRefused);
    }
    const int mem = group.at(kMem);
    if (const int err = putLimit(files, mem, "memory.max", limits.pmem, "max"); err != 0) {
      return refusal(err, kErrMemBusy, kErrMemRefused);
    }
    if (const int err = putLimit(files, mem, "memory.swap.max", limits.swap, "max"); err != 0) {
      return err == ENOENT ? kErrNoSwap : refusal(err, kErrSwapBusy, kErrSwapRefused);
    }
    const int err = putLimit(files, group.at(kPids), "pids.max", limits.nproc, "max");
    return refusal(err, kErrNprocRefused, kErrNprocRefused);
  }

  int read(const ControlFiles& files, const Group& group, Limits& limits) const override {
    std::string text;
    if (const int err = files.read(group.at(kCpu), "cpu.max", text); err != 0) {
      return err;
    }
    const auto fields = words(trimmed(text));
    int64_t quota = 0;
    int64_t period = 0;
    if (fields.size() != 2 || parseLimit(fields[0], quota) != 0 || !parseInt(fields[1], period) ||
        period <= 0) {
      return EIO;
    }
    limits.cpu = percentOf(quota, period);
    for (const auto& [at, name, value] :
         {std::tuple{group.at(kMem), "memory.max", &limits.pmem},
          std::tuple{group.at(kMem), "memory.swap.max", &limits.swap},
          std::tuple{group.at(kPids), "pids.max", &limits.nproc}}) {
      if (const int err = readLimit(files, at, name, *value); err != 0) {
        return err;
      }
    }
    return 0;
  }

  Usage usage(const ControlFiles& files, const Group& group) const override {
    Usage usage;
    const int mem = group.at(kMem);
    usage.nproc = counter(files, group.at(kPids), "pids.current");
    usage.mem = counter(files, mem, "memory.current");
    usage.swap = counter(files, mem, "memory.swap.current");
    std::string text;
    if (files.read(group.at(kCpu), "cpu.stat", text) == 0) {
      const auto fields = words(std::string_view(text).substr(0, text.find('\n')));
      int64_t usec = 0;
      if (fields.size() == 2 && fields[0] == "usage_usec" && parseInt(fields[1], usec)) {
        usage.cpuSeconds = usec / 1000000;
      }
    }
    return usage;
  }
};

class KernelFiles final : public ControlFiles {
 public:
  int read(int dir, const char* name, std::string& out) const override {
    return readText(dir, name, out);
  }
  int write(int dir, const char* name, std::string_view text) const override {
    return writeText(dir, name, text, false);
  }
  int removeGroup(int parent, const char* name) const override { return removeDir(parent, name); }
  int openWriter(int dir, const char* name, Fd& out) const override {
    out = Fd(::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    return out.valid() ? 0 : errno;
  }
};

int64_t pageRounded(int64_t bytes, int64_t page) {
  if (bytes <= 0) {
    return 0;
  }
  return bytes < page ? page : bytes - bytes % page;
}

}  // namespace

std::unique_ptr<ControlFiles> kernelFiles() { return std::make_unique<KernelFiles>(); }

Limits mapLimits(const Limits& limits) {
  static const int64_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? int64_t{size} : int64_t{4096};
  }();
  Limits out = limits;
  out.pmem = pageRounded(limits.pmem, page);
  out.swap = pageRounded(limits.swap, page);
  if (out.nproc > kMaxTasks) {
    out.nproc = 0;
  }
  return out;
}

std::unique_ptr<Dialect> v1Dialect(bool cpuacct) { return std::make_unique<V1>(cpuacct); }
std::unique_ptr<Dialect> v2Dialect() { return std::make_unique<V2>(); }

}  // namespace kf
