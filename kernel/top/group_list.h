// SPDX-License-Identifier: MIT
// The groups to sample, found where the facility's back end for this host
// keeps them: its own groups BASE/N (cgroup v1, or v2 below a delegated
// tree) or systemd's user slices user-N.slice. The facility's own code says
// which back end runs and which containers are of their own; the groups are
// then listed and opened straight from the control-group file system, with
// no call to systemd per user. Only numeric uids ever reach a path.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "../backend.h"
#include "../cgroup/limit_files.h"
#include "sample.h"

namespace kf::top {

struct Member {
  uint32_t uid = 0;
  bool own = false;
};

class GroupList {
 public:
  virtual ~GroupList() = default;
  // The groups that exist now, ascending by uid.
  virtual int members(std::vector<Member>& out) = 0;
  // Opens the group of a member of the last listing, one at a time (ten
  // thousand groups open at once would be more descriptors than a process
  // may hold), in the v1 hierarchies of hierarchies (hierarchiesFor's bits;
  // a unified group is one directory): ENOENT when it vanished since.
  // Several threads may open groups at once between two listings: it
  // changes nothing of the list.
  virtual int open(const Member& member, unsigned hierarchies, Group& out) const = 0;
  // Containers with no group of their own to read (container 0 on systemd,
  // a drop-in of every user slice): their limits only.
  virtual void groupless(std::vector<Reading>& out) = 0;
  // "cgroup v1", "cgroup v2" or "systemd".
  virtual const char* name() const = 0;
  const Layout& layout() const { return layout_; }

 protected:
  Layout layout_;
};

// The groups of the back end the facility opens for where; the facility's
// message when it cannot open one.
std::expected<std::unique_ptr<GroupList>, std::string> openGroupList(const Where& where);

}  // namespace kf::top
