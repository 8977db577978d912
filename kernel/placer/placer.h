// SPDX-License-Identifier: MIT
// The placement loop: each process that has become a user's goes into that
// user's container through the back end, and so does each child it forked
// before it was moved. A process is a user's once none of its real,
// effective and saved uids (in none of its threads) is root any more: a root
// process that only borrows a user's identity (setresuid(-1, U, -1), or one
// thread's own switch) can go back to root at any moment, and is left where
// it runs; one that was moved and becomes root's again goes back to the
// group it was taken from. A move that fails is retried with a growing pause,
// and while any failed, /proc is read again every few seconds, so that no
// process stays outside for good.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../backend.h"
#include "connector.h"
#include "scan.h"

namespace kf::placer {

// The uids of users: first to last, never root.
struct Range {
  uint32_t first = 1000;
  uint32_t last = 60000;
  bool has(uint32_t uid) const { return uid != 0 && uid >= first && uid <= last; }
};

// Whose container a process with ids belongs in: none while root is among
// them; else its real uid when that is a user's (a set-user-ID program stays
// its caller's), else its effective uid. False when it belongs in none.
bool ownerOf(const Range& range, const Ids& ids, uint32_t& uid);

class Placer {
 public:
  Placer(Backend& backend, Range range);

  // A new range (the settings were read again); a rescan follows.
  void setRange(Range range) { range_ = range; }
  const Range& range() const { return range_; }

  // True when the event concerned a process to look at (a uid change to a
  // user's, or back from one, a fork or exec of one followed); false when
  // it was passed over unread.
  bool handle(const Event& event);
  // The events read at one wake-up, in order. A process whose exit is among
  // them and that is dead by then is not moved: its uid change or fork only
  // makes its children followed (a move would wait for the kernel's lock of
  // every fork in flight, for nothing). True when one of them was looked at.
  bool handleRun(const std::vector<Event>& events);
  // Every process running now; what the events may have missed.
  void rescan();
  // A process that changed uid was forgotten before its window was over
  // (more of them at once than the table holds): a rescan makes up for it.
  bool lostTrack() const { return lostTrack_; }
  // Retries whose time has come, and the periodic rescan while a move
  // failed; now is CLOCK_MONOTONIC ns.
  void due(uint64_t now);
  // When due() next has work (CLOCK_MONOTONIC ns), 0 for never.
  uint64_t nextDue() const;
  // Moves the back end took on failed later: the periodic rescan finds them.
  void lookAgain() { unsettled_ = true; }

  struct Stats {
    uint64_t uidEvents = 0;   // uid changes that made a process a user's
    uint64_t moved = 0;       // processes moved into their container
    uint64_t children = 0;    // of them, children caught by their fork
    uint64_t gone = 0;        // processes that exited before they could be moved
    uint64_t elsewhere = 0;   // left alone in someone else's tree
    uint64_t borrowed = 0;    // uid changes of processes that can still go back to root
    uint64_t returned = 0;    // moved processes that became root's and went back
    uint64_t failed = 0;      // moves refused by the back end (each try)
    uint64_t retried = 0;     // of them, placed by a later try
    uint64_t rescans = 0;
    uint64_t rescanMaxUs = 0;  // the longest rescan
    uint64_t rescanLastUs = 0;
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
    bool verified = true;  // its ids were read; else each child's are
  };
  static constexpr size_t kWays = 8;
  static constexpr size_t kBuckets = 4096;
  Tracked* find(pid_t pid, uint64_t when);
  void track(pid_t pid, uint32_t uid, uint64_t now, bool verified = true);
  void forget(pid_t pid);

  // Moves pid into uid's container unless it is there or elsewhere (asked
  // first when look is set); true when the process is (or was, before it
  // exited) one to follow. origin: the group it was taken from, when known
  // without looking (a child forked in its parent's); since: the uid change
  // or fork it follows, 0 for none (not timed).
  bool settle(uint32_t uid, pid_t pid, uint64_t since, bool look, int origin = -1);
  // A refused move: logged once per uid and cause, and retried.
  void failure(uint32_t uid, pid_t pid, int err, uint32_t attempts);
  // A moved process that became root's goes back where it came from.
  void giveBack(pid_t pid);

  // Of the run being handled, the processes whose exit it holds, sorted.
  bool exitsInRun(pid_t pid) const;
  std::vector<pid_t> exits_;

  // The groups processes were taken from, by pid: each group's path once,
  // each pid an index into them. Cleared when full.
  int originOf(pid_t pid) const;
  void remember(pid_t pid, const std::string& group);
  void remember(pid_t pid, int origin);
  std::unordered_map<pid_t, uint32_t> origins_;
  std::vector<std::string> groups_;
  std::unordered_map<std::string, uint32_t> groupIds_;

  // Failed moves waiting for their next try, at most kMaxRetries of them.
  struct Retry {
    pid_t pid;
    uint32_t uid;
    uint32_t attempts;
    uint64_t at;  // CLOCK_MONOTONIC ns
  };
  std::vector<Retry> retries_;
  uint32_t retryAttempts_ = 0;  // of the move settle() is retrying now
  bool unsettled_ = false;      // a move failed since the last rescan
  uint64_t lastRescan_ = 0;

  Backend& backend_;
  Range range_;
  std::vector<Tracked> table_;
  // settle()'s texts, kept so that a move allocates nothing new.
  std::string from_;
  std::string group_;
  bool lostTrack_ = false;
  // uid and cause of each failure logged, so each is logged once; cleared
  // when full.
  std::unordered_set<uint64_t> logged_;
  Stats stats_;
  // Time from a uid change or a child's fork to the move: 10 µs steps up to
  // 10 ms, then 1 ms steps up to 10 s; the last step holds everything
  // slower.
  static constexpr size_t kFineSteps = 1000;
  static constexpr size_t kSteps = kFineSteps + 9991;
  std::vector<uint32_t> latency_;
  uint64_t slowest_ = 0;
};

}  // namespace kf::placer
