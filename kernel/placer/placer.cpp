// SPDX-License-Identifier: MIT
#include "placer.h"

#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "../errors.h"
#include "../text.h"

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
// A failed move is tried again after 10 ms, 20 ms, ... up to 1.28 s, eight
// times in all; after that only the rescan every kRescanGapNs tries it, for
// as long as a move keeps failing.
constexpr uint64_t kFirstRetryNs = 10000000;
constexpr uint32_t kMaxAttempts = 8;
constexpr size_t kMaxRetries = 4096;
constexpr uint64_t kRescanGapNs = 5000000000;
// Origins of moved processes kept at most, a few bytes each.
constexpr size_t kMaxOrigins = 65536;

uint64_t monotonicNow() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

bool goneError(int err) { return err == ESRCH || err == ENOENT; }

}  // namespace

bool ownerOf(const Range& range, const Ids& ids, uint32_t& uid) {
  if (ids.root()) {
    return false;
  }
  if (range.has(ids.ruid)) {
    uid = ids.ruid;
    return true;
  }
  if (range.has(ids.euid)) {
    uid = ids.euid;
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

void Placer::track(pid_t pid, uint32_t uid, uint64_t now, bool verified) {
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
  *slot = Tracked{pid, uid, now, now + kWindowNs, verified};
}

void Placer::forget(pid_t pid) {
  Tracked* bucket = &table_[(static_cast<uint32_t>(pid) * 2654435761u >> 20) % kBuckets * kWays];
  for (size_t i = 0; i < kWays; ++i) {
    if (bucket[i].pid == pid) {
      bucket[i].until = 0;
    }
  }
}

int Placer::originOf(pid_t pid) const {
  const auto found = origins_.find(pid);
  return found == origins_.end() ? -1 : static_cast<int>(found->second);
}

void Placer::remember(pid_t pid, int origin) {
  if (origin >= 0) {
    origins_[pid] = static_cast<uint32_t>(origin);
  }
}

void Placer::remember(pid_t pid, const std::string& group) {
  if (origins_.size() >= kMaxOrigins || groups_.size() >= kMaxOrigins) {
    origins_.clear();
    groups_.clear();
    groupIds_.clear();
  }
  const auto [at, added] = groupIds_.try_emplace(group, static_cast<uint32_t>(groups_.size()));
  if (added) {
    groups_.push_back(group);
  }
  origins_[pid] = at->second;
}

void Placer::giveBack(pid_t pid) {
  const int origin = originOf(pid);
  if (origin < 0) {
    return;  // not moved by this daemon, or its origin was let go
  }
  origins_.erase(pid);
  const std::string& group = groups_[static_cast<size_t>(origin)];
  const int err = backend_.unplace(pid, group);
  if (err == 0) {
    ++stats_.returned;
  } else if (!goneError(err)) {
    ::syslog(LOG_AUTHPRIV | LOG_WARNING, "cannot put process %d, root's again, back into %s: %s",
             static_cast<int>(pid), group.c_str(), std::strerror(err));
  }
}

void Placer::failure(uint32_t uid, pid_t pid, int err, uint32_t attempts) {
  if (processDead(pid)) {
    ++stats_.gone;  // it exited meanwhile: nothing to place
    return;
  }
  ++stats_.failed;
  unsettled_ = true;
  if (attempts < kMaxAttempts && retries_.size() < kMaxRetries) {
    retries_.push_back({pid, uid, attempts + 1, monotonicNow() + (kFirstRetryNs << attempts)});
  }
  // The facility's own codes carry the message of what failed.
  const char* own = ownErrorText(err);
  const std::string text = own != nullptr ? own : std::strerror(err);
  // Logged once per uid and cause; the process's own number is no part of
  // the cause.
  std::string cause = text;
  const std::string number = decimal(pid);
  for (size_t at = cause.find(number); at != std::string::npos; at = cause.find(number, at)) {
    cause.erase(at, number.size());
  }
  const uint64_t key = (uint64_t{uid} << 32) ^ std::hash<std::string>{}(cause);
  if (logged_.size() >= kMaxLogged) {
    logged_.clear();
  }
  if (!logged_.insert(key).second) {
    return;
  }
  ::syslog(LOG_AUTHPRIV | LOG_ERR, "cannot place processes of uid %u in their container: %s",
           static_cast<unsigned>(uid), text.c_str());
}

bool Placer::settle(uint32_t uid, pid_t pid, uint64_t since, bool look, int origin) {
  Spot spot = Spot::kOutside;
  // Where it ran, for the way back should it become root's again: the text
  // locate() read, which is what the move starts from.
  from_.clear();
  const int located = look ? backend_.locate(uid, pid, spot, group_, &from_) : ENOSYS;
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
    failure(uid, pid, located, retryAttempts_);
    return true;
  }
  const int err = backend_.place(uid, pid);
  if (goneError(err)) {
    ++stats_.gone;
    return true;
  }
  if (err != 0) {
    failure(uid, pid, err, retryAttempts_);
    return true;
  }
  ++stats_.moved;
  if (retryAttempts_ > 0) {
    ++stats_.retried;
  }
  if (!from_.empty()) {
    remember(pid, from_);
  } else {
    remember(pid, origin);
  }
  if (since != 0) {
    const uint64_t now = monotonicNow();
    const uint64_t us = (now > since ? now - since : 0) / 1000;
    slowest_ = std::max(slowest_, us * 1000);
    const uint64_t step =
        us < kFineSteps * 10 ? us / 10 : kFineSteps + (us - kFineSteps * 10) / 1000;
    ++latency_[std::min<uint64_t>(step, kSteps - 1)];
  }
  return true;
}

bool Placer::handle(const Event& event) {
  switch (event.kind) {
    case Event::kUid: {
      // The event's ids are the switching thread's; whose the process is
      // depends on all three ids of every thread, read now, unless the
      // switch is to no user's uid and the process was not moved here.
      if (!range_.has(event.ruid) && !range_.has(event.euid) && originOf(event.pid) < 0) {
        forget(event.pid);
        return false;
      }
      Ids ids;
      const int read = readIds(event.pid, ids);
      if (goneError(read) || (read == 0 && ids.dead)) {
        // Gone already (a parent that forks and exits): its ids are not
        // there to read, but the children it forked before it went are to
        // be followed, each checked by its own ids.
        uint32_t uid = 0;
        if (event.ruid != 0 && event.euid != 0 &&
            ownerOf(range_, Ids{event.ruid, event.euid, event.euid, false, false}, uid)) {
          ++stats_.uidEvents;
          ++stats_.gone;
          track(event.pid, uid, monotonicNow(), false);
        } else {
          forget(event.pid);
        }
        return true;
      }
      uint32_t uid = 0;
      if (read != 0 || !ownerOf(range_, ids, uid)) {
        if (read == 0 && ids.root()) {
          if (range_.has(event.ruid) || range_.has(event.euid)) {
            ++stats_.borrowed;
          }
          giveBack(event.pid);
        }
        forget(event.pid);  // its later children are no user's
        return true;
      }
      ++stats_.uidEvents;
      if (exitsInRun(event.pid) && processDead(event.pid)) {
        ++stats_.gone;
        track(event.pid, uid, monotonicNow());  // its children may still need moving
        return true;
      }
      if (settle(uid, event.pid, event.when, true)) {
        track(event.pid, uid, monotonicNow());
      }
      return true;
    }
    case Event::kFork: {
      // A new process's pid is no tracked one's: one left in the table
      // belonged to a process that exited (where the kernel sends no exits).
      forget(event.pid);
      origins_.erase(event.pid);
      const Tracked* parent = find(event.parent, event.when);
      if (parent == nullptr) {
        return false;  // forked in its parent's group, which is settled
      }
      uint32_t uid = parent->uid;
      const bool verified = parent->verified;
      if (!verified) {
        // The parent's ids were never read: the child's own say whose it is.
        Ids ids;
        const int read = readIds(event.pid, ids);
        if (read == 0 && !ids.dead && !ownerOf(range_, ids, uid)) {
          return true;
        }
        if (read != 0 || ids.dead) {
          ++stats_.gone;
          track(event.pid, uid, monotonicNow(), false);
          return true;
        }
      }
      const uint64_t before = stats_.moved;
      // A child forked before its parent was settled is where its parent
      // was, which the parent's event found to be the facility's to take
      // from: it is moved without asking. One forked later is most likely
      // in its container already, which is asked first.
      const bool later = event.when > parent->settled + kLaterNs;
      if (exitsInRun(event.pid) && processDead(event.pid)) {
        ++stats_.gone;
        track(event.pid, uid, monotonicNow());
        return true;
      }
      if (settle(uid, event.pid, event.when, later, originOf(event.parent))) {
        stats_.children += stats_.moved - before;
        track(event.pid, uid, monotonicNow());
      }
      return true;
    }
    case Event::kExec: {
      // A process that execs within its window is looked at once more: the
      // exec may have raced with its move.
      // A set-user-ID program makes it root's again, to be left alone.
      const Tracked* self = find(event.pid, event.when);
      if (self == nullptr) {
        return false;
      }
      Ids ids;
      uint32_t uid = 0;
      if (readIds(event.pid, ids) == 0 && ownerOf(range_, ids, uid) && uid == self->uid) {
        settle(uid, event.pid, 0, true);
      }
      return true;
    }
    case Event::kExit:
      forget(event.pid);
      origins_.erase(event.pid);
      return false;
  }
  return false;
}

bool Placer::exitsInRun(pid_t pid) const {
  return std::binary_search(exits_.begin(), exits_.end(), pid);
}

bool Placer::handleRun(const std::vector<Event>& events) {
  exits_.clear();
  for (const Event& event : events) {
    if (event.kind == Event::kExit) {
      exits_.push_back(event.pid);
    }
  }
  std::sort(exits_.begin(), exits_.end());
  bool looked = false;
  for (const Event& event : events) {
    looked = handle(event) || looked;
  }
  exits_.clear();
  return looked;
}

void Placer::rescan() {
  const uint64_t start = monotonicNow();
  lostTrack_ = false;
  unsettled_ = false;
  lastRescan_ = start;
  ProcScan scan;
  if (const int err = scan.open(); err != 0) {
    ::syslog(LOG_AUTHPRIV | LOG_ERR, "cannot read /proc to place running processes: %s",
             std::strerror(err));
    unsettled_ = true;
    return;
  }
  // What the scan finds supersedes the retries under way.
  retries_.clear();
  pid_t pid = 0;
  Ids ids;
  while (scan.next(pid, ids)) {
    if (uint32_t uid = 0; ownerOf(range_, ids, uid)) {
      settle(uid, pid, 0, true);
    }
  }
  const uint64_t took = (monotonicNow() - start) / 1000;
  ++stats_.rescans;
  stats_.rescanLastUs = took;
  stats_.rescanMaxUs = std::max(stats_.rescanMaxUs, took);
}

void Placer::due(uint64_t now) {
  if (unsettled_ && now >= lastRescan_ + kRescanGapNs) {
    rescan();
    return;
  }
  std::vector<Retry> ready;
  for (size_t i = 0; i < retries_.size();) {
    if (retries_[i].at <= now) {
      ready.push_back(retries_[i]);
      retries_[i] = retries_.back();
      retries_.pop_back();
    } else {
      ++i;
    }
  }
  for (const Retry& retry : ready) {
    retryAttempts_ = retry.attempts;
    // The process may have become someone else's, or root's, meanwhile.
    Ids ids;
    uint32_t uid = 0;
    if (readIds(retry.pid, ids) == 0 && ownerOf(range_, ids, uid) && uid == retry.uid) {
      settle(uid, retry.pid, 0, true);
    }
  }
  retryAttempts_ = 0;
}

uint64_t Placer::nextDue() const {
  uint64_t next = unsettled_ ? lastRescan_ + kRescanGapNs : 0;
  for (const Retry& retry : retries_) {
    next = next == 0 ? retry.at : std::min(next, retry.at);
  }
  return next;
}

void Placer::printStats(FILE* out) const {
  uint64_t total = 0;
  for (const uint32_t n : latency_) {
    total += n;
  }
  // A step's upper bound, in µs.
  const auto bound = [](size_t step) -> double {
    return step < kFineSteps ? double(step + 1) * 10.0
                             : double(kFineSteps * 10) + double(step - kFineSteps + 1) * 1000.0;
  };
  auto percentile = [&](double p) -> double {
    if (total == 0) {
      return 0;
    }
    const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(p * double(total) + 0.999999));
    uint64_t seen = 0;
    for (size_t i = 0; i < latency_.size(); ++i) {
      seen += latency_[i];
      if (seen >= rank) {
        // never above the slowest
        return std::min(bound(i), double(slowest_) / 1000.0);
      }
    }
    return double(slowest_) / 1000.0;
  };
  const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::fprintf(out,
               "uid-changes %llu moved %llu children %llu gone %llu elsewhere %llu failed %llu "
               "retried %llu borrowed %llu returned %llu median-us %.0f p99-us %.0f max-us %.0f "
               "rescans %llu rescan-last-us %llu rescan-max-us %llu\n",
               n(stats_.uidEvents), n(stats_.moved), n(stats_.children), n(stats_.gone),
               n(stats_.elsewhere), n(stats_.failed), n(stats_.retried), n(stats_.borrowed),
               n(stats_.returned), percentile(0.5), percentile(0.99), double(slowest_) / 1000.0,
               n(stats_.rescans), n(stats_.rescanLastUs), n(stats_.rescanMaxUs));
}

}  // namespace kf::placer
