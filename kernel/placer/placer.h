// SPDX-License-Identifier: MIT
// The placement loop: each process whose real or effective uid becomes a
// user's goes into that user's container through the back end, and so does
// each child it forked before it was moved.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "../backend.h"
#include "connector.h"

namespace kf::placer {

// The uids of users: first to last, never root.
struct Range {
  uint32_t first = 1000;
  uint32_t last = 60000;
  bool has(uint32_t uid) const { return uid != 0 && uid >= first && uid <= last; }
};

// Whose container a process belongs in: its real uid when that is a user's
// (a set-user-ID program stays its caller's), else its effective uid. False
// when neither is a user's.
bool ownerOf(const Range& range, uint32_t ruid, uint32_t euid, uint32_t& uid);

class Placer {
 public:
  Placer(Backend& backend, Range range);

  void handle(const Event& event);
  // The events read at one wake-up, in order. A process whose exit is among
  // them and that is dead by then is not moved: its uid change or fork only
  // makes its children followed (a move would wait for the kernel's lock of
  // every fork in flight, for nothing).
  void handleRun(const std::vector<Event>& events);
  // Every process running now; what the events may have missed.
  void rescan();
  // A process that changed uid was forgotten before its window was over
  // (more of them at once than the table holds): a rescan makes up for it.
  bool lostTrack() const { return lostTrack_; }

  struct Stats {
    uint64_t uidEvents = 0;   // uid changes to a user's uid
    uint64_t moved = 0;       // processes moved into their container
    uint64_t children = 0;    // of them, children caught by their fork
    uint64_t gone = 0;        // processes that exited before they could be moved
    uint64_t elsewhere = 0;   // left alone in someone else's tree
    uint64_t failed = 0;      // refused by the back end
  };
  const Stats& stats() const { return stats_; }
  // The counters and the time from a uid change (a child's: from its fork)
  // to the move: median, 99th percentile and maximum, on one line.
  void printStats(FILE* out) const;

 private:
  // The processes whose uid changed (and the children they forked) in the
  // last moments, so that a fork that raced with the move is caught: a fixed
  // table, 8 ways per bucket, oldest out.
  struct Tracked {
    pid_t pid = 0;
    uint32_t uid = 0;
    uint64_t settled = 0;  // CLOCK_MONOTONIC ns when it was moved or found inside
    uint64_t until = 0;    // the end of its window; 0: free
  };
  static constexpr size_t kWays = 8;
  static constexpr size_t kBuckets = 4096;
  Tracked* find(pid_t pid, uint64_t when);
  void track(pid_t pid, uint32_t uid, uint64_t now);
  void forget(pid_t pid);

  // Moves pid into uid's container unless it is there or elsewhere (asked
  // first when look is set); true when the process is (or was, before it
  // exited) one to follow.
  bool settle(uint32_t uid, pid_t pid, uint64_t since, bool timed, bool look);
  void failure(uint32_t uid, int err);

  // Of the run being handled, the processes whose exit it holds, sorted.
  bool exitsInRun(pid_t pid) const;
  std::vector<pid_t> exits_;

  Backend& backend_;
  Range range_;
  std::vector<Tracked> table_;
  bool lostTrack_ = false;
  // uid and cause of each failure logged, so each is logged once; cleared
  // when full.
  std::unordered_set<uint64_t> logged_;
  Stats stats_;
  // Time from a uid change or a child's fork to the move, in 10 µs steps up
  // to 100 ms; the last step holds everything slower.
  static constexpr size_t kSteps = 10001;
  std::vector<uint32_t> latency_;
  uint64_t slowest_ = 0;
};

}  // namespace kf::placer
