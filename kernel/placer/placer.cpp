// SPDX-License-Identifier: MIT
#include "placer.h"

#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "../errors.h"
#include "scan.h"

namespace kf::placer {

namespace {

// How long after a move a fork is still taken for one that raced with it. A
// fork that began before the move completes before the move does; its event
// follows within microseconds unless the forking process is preempted. A
// second is far beyond that and still keeps the table small.
constexpr uint64_t kWindowNs = 1000000000;
constexpr size_t kMaxLogged = 1024;
// A fork this long after its parent's move happened in the new group unless
// the forking process was held up between the two steps of a fork.
constexpr uint64_t kLaterNs = 1000000;

uint64_t monotonicNow() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

bool goneError(int err) { return err == ESRCH || err == ENOENT; }

}  // namespace

bool ownerOf(const Range& range, uint32_t ruid, uint32_t euid, uint32_t& uid) {
  if (range.has(ruid)) {
    uid = ruid;
    return true;
  }
  if (range.has(euid)) {
    uid = euid;
    return true;
  }
  return false;
}

Placer::Placer(Backend& backend, Range range)
    : backend_(backend), range_(range), table_(kBuckets * kWays), latency_(kSteps, 0) {}

Placer::Tracked* Placer::find(pid_t pid, uint64_t when) {
  Tracked* bucket = &table_[(static_cast<uint32_t>(pid) * 2654435761u >> 20) % kBuckets * kWays];
  for (size_t i = 0; i < kWays; ++i) {
    if (bucket[i].until != 0 && bucket[i].pid == pid) {
      if (when > bucket[i].until) {
        bucket[i].until = 0;  // its window is over
        return nullptr;
      }
      return &bucket[i];
    }
  }
  return nullptr;
}

void Placer::track(pid_t pid, uint32_t uid, uint64_t now) {
  Tracked* bucket = &table_[(static_cast<uint32_t>(pid) * 2654435761u >> 20) % kBuckets * kWays];
  Tracked* slot = &bucket[0];
  for (size_t i = 0; i < kWays; ++i) {
    Tracked& t = bucket[i];
    if (t.until != 0 && t.pid == pid) {
      slot = &t;
      break;
    }
    if (t.until < slot->until) {
      slot = &t;  // the free or oldest way
    }
  }
  if (slot->until > now && slot->pid != pid) {
    lostTrack_ = true;  // still in its window
  }
  *slot = Tracked{pid, uid, now, now + kWindowNs};
}

void Placer::forget(pid_t pid) {
  Tracked* bucket = &table_[(static_cast<uint32_t>(pid) * 2654435761u >> 20) % kBuckets * kWays];
  for (size_t i = 0; i < kWays; ++i) {
    if (bucket[i].pid == pid) {
      bucket[i].until = 0;
    }
  }
}

void Placer::failure(uint32_t uid, int err) {
  ++stats_.failed;
  const uint64_t key = (uint64_t{uid} << 32) | static_cast<uint32_t>(err);
  if (logged_.size() >= kMaxLogged) {
    logged_.clear();
  }
  if (!logged_.insert(key).second) {
    return;
  }
  const char* text = ownErrorText(err);
  ::syslog(LOG_AUTHPRIV | LOG_ERR, "cannot place processes of uid %u in their container: %s",
           static_cast<unsigned>(uid), text != nullptr ? text : std::strerror(err));
}

bool Placer::settle(uint32_t uid, pid_t pid, uint64_t since, bool timed, bool look) {
  Spot spot = Spot::kOutside;
  std::string group;
  const int located = look ? backend_.locate(uid, pid, spot, group) : ENOSYS;
  if (goneError(located)) {
    ++stats_.gone;
    return true;  // its children may still need moving
  }
  if (located == 0 && spot == Spot::kInside) {
    return true;
  }
  if (located == 0 && spot == Spot::kElsewhere) {
    ++stats_.elsewhere;
    return false;
  }
  // A process not looked at (ENOSYS) is placed without asking where it runs.
  if (located != 0 && located != ENOSYS) {
    failure(uid, located);
    return true;
  }
  const int err = backend_.place(uid, pid);
  if (goneError(err)) {
    ++stats_.gone;
    return true;
  }
  if (err != 0) {
    failure(uid, err);
    return true;
  }
  ++stats_.moved;
  if (timed) {
    const uint64_t now = monotonicNow();
    const uint64_t took = now > since ? now - since : 0;
    slowest_ = std::max(slowest_, took);
    ++latency_[std::min<uint64_t>(took / 10000, kSteps - 1)];
  }
  return true;
}

void Placer::handle(const Event& event) {
  switch (event.kind) {
    case Event::kUid: {
      uint32_t uid = 0;
      if (!ownerOf(range_, event.ruid, event.euid, uid)) {
        forget(event.pid);  // its later children are no user's
        return;
      }
      ++stats_.uidEvents;
      if (exitsInRun(event.pid) && processDead(event.pid)) {
        ++stats_.gone;
        track(event.pid, uid, monotonicNow());  // its children may still need moving
        return;
      }
      if (settle(uid, event.pid, event.when, true, true)) {
        track(event.pid, uid, monotonicNow());
      }
      return;
    }
    case Event::kFork: {
      // A new process's pid is no tracked one's: one left in the table
      // belonged to a process that exited (where the kernel sends no exits).
      forget(event.pid);
      const Tracked* parent = find(event.parent, event.when);
      if (parent == nullptr) {
        return;  // forked in its parent's group, which is settled
      }
      const uint32_t uid = parent->uid;
      const uint64_t before = stats_.moved;
      // A child forked before its parent was settled is where its parent
      // was, which the parent's event found to be the facility's to take
      // from: it is moved without asking. One forked later is most likely
      // in its container already, which is asked first.
      const bool later = event.when > parent->settled + kLaterNs;
      if (exitsInRun(event.pid) && processDead(event.pid)) {
        ++stats_.gone;
        track(event.pid, uid, monotonicNow());
        return;
      }
      if (settle(uid, event.pid, event.when, true, later)) {
        stats_.children += stats_.moved - before;
        track(event.pid, uid, monotonicNow());
      }
      return;
    }
    case Event::kExec: {
      // A process that execs within its window is looked at once more: the
      // exec may have raced with its move.
      if (const Tracked* self = find(event.pid, event.when); self != nullptr) {
        settle(self->uid, event.pid, event.when, false, true);
      }
      return;
    }
    case Event::kExit:
      forget(event.pid);
      return;
  }
}

bool Placer::exitsInRun(pid_t pid) const {
  return std::binary_search(exits_.begin(), exits_.end(), pid);
}

void Placer::handleRun(const std::vector<Event>& events) {
  exits_.clear();
  for (const Event& event : events) {
    if (event.kind == Event::kExit) {
      exits_.push_back(event.pid);
    }
  }
  std::sort(exits_.begin(), exits_.end());
  for (const Event& event : events) {
    handle(event);
  }
  exits_.clear();
}

void Placer::rescan() {
  lostTrack_ = false;
  ProcScan scan;
  if (const int err = scan.open(); err != 0) {
    ::syslog(LOG_AUTHPRIV | LOG_ERR, "cannot read /proc to place running processes: %s",
             std::strerror(err));
    return;
  }
  pid_t pid = 0;
  uint32_t ruid = 0;
  uint32_t euid = 0;
  while (scan.next(pid, ruid, euid)) {
    if (uint32_t uid = 0; ownerOf(range_, ruid, euid, uid)) {
      settle(uid, pid, 0, false, true);
    }
  }
}

void Placer::printStats(FILE* out) const {
  uint64_t total = 0;
  for (const uint32_t n : latency_) {
    total += n;
  }
  auto percentile = [&](double p) -> double {
    if (total == 0) {
      return 0;
    }
    const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(p * double(total) + 0.999999));
    uint64_t seen = 0;
    for (size_t i = 0; i < latency_.size(); ++i) {
      seen += latency_[i];
      if (seen >= rank) {
        // the step's upper bound, in µs, but never above the slowest
        return std::min(double(i + 1) * 10.0, double(slowest_) / 1000.0);
      }
    }
    return double(slowest_) / 1000.0;
  };
  std::fprintf(out,
               "uid-changes %llu moved %llu children %llu gone %llu elsewhere %llu failed %llu "
               "median-us %.0f p99-us %.0f max-us %.0f\n",
               static_cast<unsigned long long>(stats_.uidEvents),
               static_cast<unsigned long long>(stats_.moved),
               static_cast<unsigned long long>(stats_.children),
               static_cast<unsigned long long>(stats_.gone),
               static_cast<unsigned long long>(stats_.elsewhere),
               static_cast<unsigned long long>(stats_.failed), percentile(0.5), percentile(0.99),
               double(slowest_) / 1000.0);
}

}  // namespace kf::placer
