// SPDX-License-Identifier: MIT
// The control-group back end: containers as control groups of the
// facility's own (groups.h), their limits in the kernel's files
// (limit_files.h), containers of their own told apart by marks under one
// lock (marks.h), sessions read from /proc (sessions.h).
//
// The follower rule. A group BASE/N without a mark follows container 0: it
// holds container 0's limits, or none while there is no container 0. That
// holds for a group a login is placed into (made then, or left unmarked by a
// `set` that was stopped between making the group and marking it), for every
// follower when container 0 changes or goes, and for a container deleted
// while it still has processes.
//
// Every call that changes limits changes all of the groups it touches or
// none: on a refusal each group it already wrote gets back what it held.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../backend.h"
#include "groups.h"
#include "kept_moves.h"
#include "limit_files.h"
#include "marks.h"

namespace kf {

class CgroupBackend final : public Backend {
 public:
  // Finds the hierarchies in ROOT/proc/self/mountinfo and checks that this
  // facility may own its groups there (on a host systemd runs, only below
  // the tree the tree file names). 0, an errno or a code of errors.h.
  int open(const Where& where, const Host& host);

  int setLimits(uint32_t id, const Limits& limits) override;
  int getLimits(uint32_t id, Limits& limits, Usage& usage) override;
  int ownIds(std::vector<uint32_t>& ids) override;
  int remove(uint32_t id) override;
  int sessions(int64_t id, std::vector<Session>& out) override;
  // Cheap enough for every new process: a group that holds its limits
  // already is not written, and the group's cgroup.procs files are kept
  // open for the next process of the same uid (kept_moves.h).
  int place(uint32_t uid, pid_t pid) override;
  // From the process's /proc/PID/cgroup (locate.h).
  int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group, std::string* text) override;
  int unplace(pid_t pid, const std::string& origin) override;

 private:
  // A group written in one call, with what it held before.
  struct Written {
    uint32_t id;
    Group group;
    Limits before;
    bool created;
  };

  int readTreeFile(bool systemd, std::vector<std::string>& tree);
  int discover(std::vector<std::string> tree, const Where& where);
  // BASE made, the lock taken (until lock goes) and group id made.
  int lockedGroup(uint32_t id, Fd& lock, Group& group, bool& created);
  // What a follower holds: container 0's limits, or none while it has none.
  int followerLimits(Limits& limits);
  // Writes limits to group id, noting it in written first. On a refusal the
  // caller rolls back.
  int writeGroup(uint32_t id, Group group, bool created, const Limits& limits,
                 std::vector<Written>& written);
  // Every group of written back to what it held, the ones made removed.
  void rollBack(std::vector<Written>& written);
  // Writes limits to every follower (every unmarked group but 0's).
  int writeFollowers(const Limits& limits, std::vector<Written>& written);
  // With the lock held: group uid, which has no mark, gets container 0's
  // limits (unless it holds them) or, on a refusal, what it held back.
  int follow(uint32_t uid, Group& group, bool created);
  // place() through the kept files of group uid; -1 when it has none.
  int placeKept(uint32_t uid, pid_t pid);

  std::string root_;  // "" but for a stand-in tree in tests
  std::unique_ptr<Dialect> dialect_;
  Groups groups_;
  Marks marks_;
  KeptMoves kept_;
};

}  // namespace kf
