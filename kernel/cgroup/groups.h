// SPDX-License-Identifier: MIT
// The group tree: container N is the group BASE/N below the administrator's
// tree (if any) below the root of each hierarchy (v1: one hierarchy per
// controller; v2: the unified one). This unit makes, opens, lists and
// removes those groups and moves processes into them; what their limit
// files hold is limit_files.h's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "limit_files.h"
#include "locate.h"
#include "../tree.h"

namespace kf {

class Groups {
 public:
  // roots: the hierarchies' root directories (v1: cpu, memory, pids; v2:
  // the unified one); tree: the administrator's groups above BASE.
  void init(std::vector<Fd> roots, std::vector<std::string> tree, std::string base,
            std::unique_ptr<ControlFiles> files, const Dialect* dialect);

  const ControlFiles& files() const { return *files_; }
  // The groups' paths as /proc/PID/cgroup names them.
  GroupPaths paths() const;
  // Opens BASE in every hierarchy; create makes it first, with the
  // controllers offered from the root down to it.
  int openBase(bool create);
  int open(uint32_t id, Group& group) const;
  // Makes group id where it is missing; created tells whether it was.
  int make(uint32_t id, Group& group, bool& created);
  int remove(uint32_t id);
  // The groups below BASE, ascending.
  int ids(std::vector<uint32_t>& out) const;
  bool hasProcesses(const Group& group) const;
  // Moves the whole process pid into group (cgroup.procs; v1's tasks would
  // move one thread).
  int move(const Group& group, pid_t pid) const;
  // Moves pid into the group at paths[i] (as /proc/PID/cgroup names it) of
  // each hierarchy i.
  int moveToPaths(const std::string (&paths)[3], pid_t pid) const;
  // The cgroup.procs text of group id in the pids hierarchy.
  int processes(uint32_t id, std::string& text) const;

 private:
  struct Hierarchy {
    Fd root;
    Fd base;
  };
  std::vector<Hierarchy> hierarchies_;
  std::vector<std::string> tree_;
  std::string base_;
  std::unique_ptr<ControlFiles> files_;
  const Dialect* dialect_ = nullptr;
  bool baseOpen_ = false;
  bool baseReady_ = false;  // made, with the controllers offered down to it
};

}  // namespace kf
