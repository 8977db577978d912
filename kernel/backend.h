// SPDX-License-Identifier: MIT
// The kernel facility's operations, one interface for every back end: control
// groups of the facility's own (cgroup v1 or v2, below the root or below a
// tree the administrator delegated) and, where systemd runs the host, systemd's
// user slices. kiln_init opens one back end (openBackend) and nothing after it
// asks which one it got; the behaviour table of tests/kernel runs against each.
//
// Every operation returns 0, an errno value or a code of errors.h; a refused
// call changes nothing of the container it names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kf {

// Limits as the facility's records hold them; 0 is unlimited everywhere.
struct Limits {
  int64_t cpu = 0;    // percent of one core
  int64_t pmem = 0;   // bytes
  int64_t swap = 0;   // bytes
  int64_t nproc = 0;  // tasks
};

// The kernel's own counters of a container's group.
struct Usage {
  int64_t cpuSeconds = 0;
  int64_t mem = 0;   // bytes in use
  int64_t swap = 0;  // bytes swapped out
  int64_t nproc = 0;
};

struct Session {
  uint32_t uid;     // the container's id
  uint32_t sid;     // session id
  uint32_t nproc;   // processes of the session in the container
  int64_t leader;   // the leader's pid; -1 when it is gone
};

class ControlFiles;  // cgroup/limit_files.h

// Where a facility looks. The PAM module always uses the real root and the
// base name it was built with; only a test build of the libraries lets a test
// choose, and hands the control-group back end the files of a stand-in tree
// (tests/kernel/stand_in_files.h) instead of the kernel's.
struct Where {
  std::string root;          // empty: the real file system; else a stand-in tree
  std::string base = "ward";
  std::unique_ptr<ControlFiles> (*files)() = nullptr;  // null: the kernel's files
};

// The tree file, below ROOT: the administrator names in it, on a host run by
// systemd, the group systemd delegated to the facility's own groups.
inline constexpr const char* kTreeFile = "/etc/wardctl/kernel-tree";

// What the host is, probed once by whoever opens a back end (the libraries,
// the PAM module, the daemon): whether systemd runs it (ROOT/run/systemd/system
// is a directory) and whether a tree file is there (a link counts: the
// control-group back end then refuses it).
struct Host {
  bool systemd = false;
  bool treeFile = false;
  // systemd's user slices are the containers, unless a delegated tree is named.
  bool userSlices() const { return systemd && !treeFile; }
};
Host probeHost(const Where& where);

// A base name: letters, digits, '-' and '_', at most 64 characters.
bool validBaseName(const std::string& name);

// Where a process runs, seen from one container: in it; outside it, in a
// group the facility may take it from; or in a tree that belongs to someone
// else (a group another program was given), which the facility leaves alone.
enum class Spot { kInside, kOutside, kElsewhere };

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates or updates container id as a container of its own; container 0
  // is what every container without limits of its own follows.
  virtual int setLimits(uint32_t id, const Limits& limits) = 0;
  // ENOENT unless id is a container of its own.
  virtual int getLimits(uint32_t id, Limits& limits, Usage& usage) = 0;
  // The containers of their own (container 0 among them once set), ascending.
  virtual int ownIds(std::vector<uint32_t>& ids) = 0;
  // Removes container id: it follows container 0 again, or nothing of ours
  // when id is 0.
  virtual int remove(uint32_t id) = 0;
  // The sessions of container id (-1: of every container), by id and session.
  virtual int sessions(int64_t id, std::vector<Session>& out) = 0;
  // Puts process pid into uid's container, following container 0 when uid
  // has no container of its own.
  virtual int place(uint32_t uid, pid_t pid) = 0;
  // Where process pid runs, seen from uid's container; group is the group's
  // path as /proc/PID/cgroup names it, and text (unless null) the whole
  // /proc/PID/cgroup read, what unplace() takes as the origin. ESRCH or
  // ENOENT when pid is gone.
  virtual int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group,
                     std::string* text) = 0;
  // Puts process pid back where it ran before place() took it: origin is
  // its /proc/PID/cgroup text of then.
  virtual int unplace(pid_t pid, const std::string& origin) = 0;
  // For a long-lived caller of place(): a descriptor to poll while it waits,
  // where the back end holds a connection that receives messages unasked
  // (-1: none), and drain(), which reads and handles them. A caller that
  // drains once lets place() return before a move is done (a group the
  // back end asked its manager for), which a later drain() completes: it
  // returns how many such moves failed since it was last called. readable:
  // the descriptor has something to read; without it only what the back
  // end took in meanwhile (while it waited for an answer) is handled, and
  // a drain with nothing taken in costs no system call.
  virtual int pendingFd() { return -1; }
  virtual int drain(bool readable) {
    (void)readable;
    return 0;
  }
};

// Opens the back end this host calls for. 0 and out set, or the code of why
// none can run here.
int openBackend(const Where& where, std::unique_ptr<Backend>& out);

// Each back end's own opener, defined in its folder: control groups of the
// facility's own (cgroup/), which on a host run by systemd work only below
// the delegated tree the tree file names; systemd's user slices (systemd/).
int openCgroupBackend(const Where& where, const Host& host, std::unique_ptr<Backend>& out);
int openSystemdBackend(const Where& where, std::unique_ptr<Backend>& out);

}  // namespace kf
