// SPDX-License-Identifier: MIT
// The kernel facility: containers as control groups.
//
// Container N is the group BASE/N (BASE is "ward" unless a test names its
// own) below the root of each hierarchy: on cgroup v1 one group of that name
// in each of the cpu, memory and pids hierarchies, on v2 one group in the
// unified hierarchy with the three controllers enabled top down in
// cgroup.subtree_control. The limits live only in the kernel's files and are
// read back from them.
//
// Own containers and followers. A group BASE/N that a login session needed
// before N had limits of its own follows container 0: it gets container 0's
// limits when made and on every later change of container 0. A container of
// its own is told apart by a marker, the empty file RUN/BASE/N (RUN is /run):
// /run is emptied at boot together with the groups, so groups and markers
// vanish together and `wardctl apply-all` makes both again. Changes of groups
// and markers are made under an exclusive flock of RUN/BASE/lock, so that a
// login placing its session and a change of container 0 never miss each other.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend.h"
#include "tree.h"

namespace kf {

// The three controllers, in the order of a v1 facility's hierarchies.
inline constexpr const char* kControllers[3] = {"cpu", "memory", "pids"};

class Facility final : public Backend {
 public:
  // Finds the hierarchies in ROOT/proc/self/mountinfo and checks that this
  // facility may own its groups there. 0, an errno or a code of errors.h.
  int open(const Where& where);

  // Creates or updates container id as a container of its own; container 0
  // also carries its limits to every follower.
  int setLimits(uint32_t id, const Limits& limits) override;
  // ENOENT unless id is a container of its own.
  int getLimits(uint32_t id, Limits& limits, Usage& usage) override;
  // The containers of their own, ascending.
  int ownIds(std::vector<uint32_t>& ids) override;
  // Removes container id; one with processes becomes a follower instead.
  int remove(uint32_t id) override;
  // The sessions in group id (-1: in every group), by group and session id.
  int sessions(int64_t id, std::vector<Session>& out) override;
  // Moves process pid into group uid, which becomes a follower when it is
  // new.
  int place(uint32_t uid, pid_t pid) override;
  // Inside when every hierarchy holds pid in BASE/uid; outside when the
  // group that counts its processes is the root, the administrator's tree or
  // one of BASE; elsewhere otherwise (kernel/placer/locate.cpp).
  int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group) override;

 private:
  enum Controller { kCpu = 0, kMem = 1, kPids = 2 };
  struct Hierarchy {
    Fd root;
    Fd base;
    bool cpuacct = false;  // v1: cpuacct shares the cpu hierarchy
  };
  struct Group {
    Fd dirs[3];
  };

  int discover();
  int readTreeFile();
  int openBase(bool create);
  int openRun(bool create);
  int lockRun(Fd& lock);
  bool marked(uint32_t id) const;
  int mark(uint32_t id, bool own);
  int openGroup(uint32_t id, Group& group) const;
  int makeGroup(uint32_t id, Group& group, bool& created);
  // BASE made, the lock taken (until lock goes) and group id made.
  int lockedGroup(uint32_t id, Fd& lock, Group& group, bool& created);
  int removeGroup(uint32_t id);
  int dir(const Group& group, Controller c) const {
    return group.dirs[v2_ ? 0 : c].get();
  }
  int write(int dir, const char* name, std::string_view text) const;
  int applyLimits(const Group& group, const Limits& limits);
  int readLimits(const Group& group, Limits& limits) const;
  Usage readUsage(const Group& group) const;
  bool hasProcesses(const Group& group) const;
  int followerLimits(Limits& limits);
  int carryToFollowers(const Limits& limits);

  // cgroup.procs of the groups place() moved processes into, kept open
  // (with the lock file) so that a long-lived caller such as the placement
  // daemon moves the next ones with one write per hierarchy; a kept group
  // that was removed meanwhile fails the write and is made again
  // (kernel/placer/kept.cpp).
  struct Kept {
    Fd procs[3];
  };
  int placeKept(uint32_t uid, pid_t pid);
  int keepAndPlace(uint32_t uid, const Group& group, pid_t pid);
  std::unordered_map<uint32_t, Kept> kept_;
  Fd keptLock_;

  std::string root_;
  std::string base_;
  bool v2_ = false;
  std::vector<Hierarchy> hierarchies_;  // v1: cpu, memory, pids; v2: unified
  std::vector<std::string> tree_;  // the administrator's groups above BASE
  bool baseOpen_ = false;
  bool baseReady_ = false;  // made, with v2's controllers enabled down to it
  Fd run_;  // RUN/BASE
};

}  // namespace kf
