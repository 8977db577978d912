// SPDX-License-Identifier: MIT
// Placement on the systemd back end: a process of uid U taken out of unit X
// goes into the scope wardctl-U-X.scope in user-U.slice (wardctl-U.scope when
// it ran in no unit), so that the slice's limits count it and a stop or
// restart of X stops it too (the scope is StopPropagatedFrom= X, and After= X
// when X is active at the scope's start). The scope is
// delegated to the facility (Delegate=yes, with no controllers of its own:
// the slice's limits count its processes): systemd starts it once, with its
// first process, and every later process is one write of its pid into the
// scope's own cgroup.procs, never a call to systemd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../backend.h"
#include "../tree.h"
#include "systemd_bus.h"

namespace kf::sd {

// The unit whose group holds a process in group (a path as /proc/PID/cgroup
// names it): the first component below the slices ("/system.slice/a.service/x"
// is a.service), with the '_' systemd puts before a name that would clash
// with a control file taken off. Empty for the root and for a slice itself.
std::string originUnit(std::string_view group);
// The facility's scope for uid's processes taken out of unit ("" for none):
// wardctl-U.scope, or wardctl-U-UNIT.scope with each '@' of UNIT written
// \x40 (a plain unit name, not a template's instance), or, where that name
// would pass systemd's 255 characters, wardctl-U-h followed by 16 hex digits
// of a hash of UNIT.
std::string scopeName(uint32_t uid, std::string_view unit);
// True when group names a group of the unified hierarchy by plain components
// (no "", "." or ".." among them), so that it can be opened below its root.
bool plainGroupPath(std::string_view group);

class Placement {
 public:
  // root: "" or a stand-in tree; manager: the connection to PID 1, which
  // must stay open as long as this placement.
  Placement(std::string root, Bus& manager) : root_(std::move(root)), manager_(manager) {}

  // Moves pid into its scope, started when it is not running. 0, ESRCH or
  // ENOENT when the process is gone, or a code of errors.h with a message.
  int place(uint32_t uid, pid_t pid);
  // From /proc/PID/cgroup and the marks systemd leaves on the groups it
  // delegated (spotInSlices); no call to systemd. A place() of the same
  // process that follows takes the text read here; so does text, unless
  // null.
  int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group, std::string* text);
  // Puts pid back into the group of origin (its /proc/PID/cgroup text
  // before place()).
  int unplace(pid_t pid, const std::string& origin);
  // Reads what PID 1 sent (it sends every client of its private socket
  // each unit's and job's changes) and drops it, after stopping the scopes
  // of a unit that begins to stop and moving processes into a scope whose
  // start is done. The first call makes later starts asynchronous: place()
  // then returns as soon as it asked for a scope, and processes for it wait
  // until it runs. Returns how many such processes could not be moved
  // since the last call. Without readable (the connection has something to
  // read) it reads nothing unless this placement talked with PID 1 since
  // the last drain: an answer may have been taken in while it waited for
  // another.
  int drain(bool readable);

 private:
  // Starts scope with pid in it and waits until it runs. 0 and the scope's
  // cgroup.procs in procs; ESRCH when pid is gone; EEXIST when the scope
  // is there already; else a code with a message.
  int start(uint32_t uid, pid_t pid, const std::string& scope, const std::string& unit, Fd& procs);
  // Opens the running scope's cgroup.procs, waiting a bounded moment for a
  // scope someone else is starting.
  int openScope(uint32_t uid, const std::string& scope, bool wait, Fd& procs);
  void process();
  int startAsync(uint32_t uid, pid_t pid, const std::string& scope, const std::string& unit);
  static int replied(sd_bus_message* m, void* self, sd_bus_error* error);
  // The start of scope is over: done (withFirst: by someone else, so its
  // first process is moved in too), or refused or failed.
  void started(const std::string& scope, bool done, bool withFirst);
  static std::string description(uint32_t uid, const std::string& unit);
  int startMessage(const std::string& scope, const std::string& slice,
                   const std::string& description, pid_t pid, const std::string& unit, bool after,
                   const char* binding, Message& call);
  int startCall(const std::string& scope, const std::string& slice, const std::string& description,
                pid_t pid, const std::string& unit, bool after, const char* binding, Error& error,
                Message& reply);
  int waitJob(const std::string& job, std::string& result);
  // Whether unit is active (or reloading) now.
  bool unitActive(const std::string& unit);
  // Units PID 1 said are active, kept until it tells of any change of one
  // (PropertiesChanged, which it sends every client of its private socket):
  // the first processes of several uids from one unit ask once, and their
  // scopes' starts go out without a round trip each, so PID 1 takes them
  // in one go. Cleared when full.
  std::unordered_set<std::string> active_;

  std::string root_;
  Bus& manager_;
  // Stops the scopes bound to a unit that m says is stopping.
  void consider(sd_bus_message* m);

  // The cgroup.procs of each scope moved into, and the unit it is bound to,
  // by scope name; let go when its scope has gone (the write fails with
  // ENODEV), is stopped with its unit, or when the table is full.
  struct Kept {
    Fd procs;
    std::string unit;
  };
  std::unordered_map<std::string, Kept> kept_;
  // Scopes being started, by name, and their jobs (path -> scope).
  struct Starting {
    uint32_t uid = 0;
    std::string unit;
    std::vector<pid_t> waiting;
    sd_bus_slot* slot = nullptr;  // the call's, until its answer
    pid_t first = 0;
  };
  std::unordered_map<std::string, Starting> starting_;
  std::unordered_map<std::string, std::string> jobs_;
  // The /proc/PID/cgroup text locate() read last, whose and when: place()
  // of the same process right after it (within 10 ms) takes it instead of
  // reading again.
  pid_t lastPid_ = 0;
  uint64_t lastAt_ = 0;
  std::string lastText_;
  bool async_ = false;
  bool talked_ = false;  // a call to PID 1 since the last drain()
  int failed_ = 0;
};

}  // namespace kf::sd
