// SPDX-License-Identifier: MIT
#include "cgroup.h"

#include <fcntl.h>

#include <cerrno>

#include "../errors.h"
#include "locate.h"
#include "sessions.h"
#include "../text.h"
#include "../tree.h"

namespace kf {

int CgroupBackend::followerLimits(Limits& limits) {
  limits = Limits{};
  Group zero;
  if (!marks_.marked(0) || groups_.open(0, zero) != 0) {
    return 0;
  }
  return dialect_->read(groups_.files(), zero, limits);
}

int CgroupBackend::writeGroup(uint32_t id, Group group, bool created, const Limits& limits,
                              std::vector<Written>& written) {
  Limits before;
  if (!created) {
    if (const int err = dialect_->read(groups_.files(), group, before); err != 0) {
      return err;  // nothing written yet: what it held could not be restored
    }
  }
  written.push_back(Written{id, std::move(group), before, created});
  return dialect_->write(groups_.files(), written.back().group, mapLimits(limits));
}

void CgroupBackend::rollBack(std::vector<Written>& written) {
  // Newest first: the group that refused is restored before the others.
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    if (it->created) {
      groups_.remove(it->id);
    } else {
      dialect_->write(groups_.files(), it->group, it->before);
    }
  }
  written.clear();
}

int CgroupBackend::writeFollowers(const Limits& limits, std::vector<Written>& written) {
  std::vector<uint32_t> ids;
  if (const int err = groups_.ids(ids); err != 0) {
    return err;
  }
  for (const uint32_t id : ids) {
    Group group;
    if (id == 0 || marks_.marked(id) || groups_.open(id, group) != 0) {
      continue;  // a container of its own, or gone meanwhile
    }
    if (const int err = writeGroup(id, std::move(group), false, limits, written); err != 0) {
      return followerRefusal(err);
    }
  }
  return 0;
}

int CgroupBackend::lockedGroup(uint32_t id, Fd& lock, Group& group, bool& created) {
  if (const int err = groups_.openBase(true); err != 0) {
    return err;
  }
  if (const int err = marks_.lock(lock); err != 0) {
    return err;
  }
  return groups_.make(id, group, created);
}

int CgroupBackend::setLimits(uint32_t id, const Limits& limits) {
  Fd lock;
  Group group;
  bool created = false;
  if (const int err = lockedGroup(id, lock, group, created); err != 0) {
    return err;
  }
  std::vector<Written> written;
  int err = writeGroup(id, std::move(group), created, limits, written);
  // Container 0 carries its limits to every follower: all take them or none.
  if (err == 0 && id == 0) {
    err = writeFollowers(limits, written);
  }
  // The mark comes last: a run stopped before it leaves a group that follows
  // container 0 wherever it is met, and the next set or apply-all finishes.
  if (err == 0) {
    err = marks_.mark(id, true);
  }
  if (err != 0) {
    rollBack(written);
  }
  return err;
}

int CgroupBackend::getLimits(uint32_t id, Limits& limits, Usage& usage) {
  if (marks_.open(false) != 0 || !marks_.marked(id) || groups_.openBase(false) != 0) {
    return ENOENT;
  }
  Group group;
  if (const int err = groups_.open(id, group); err != 0) {
    return err;
  }
  if (const int err = dialect_->read(groups_.files(), group, limits); err != 0) {
    return err;
  }
  usage = dialect_->usage(groups_.files(), group);
  return 0;
}

int CgroupBackend::ownIds(std::vector<uint32_t>& ids) { return marks_.ids(ids); }

// Container id goes. Its group goes too unless it still has processes; then
// it follows container 0. When container 0 itself goes, nothing is left to
// follow: every follower (and a group 0 with processes) is unlimited, so
// that no group keeps the limits of a container that is gone, whatever order
// the containers are removed in.
int CgroupBackend::remove(uint32_t id) {
  if (marks_.open(false) != 0 || !marks_.marked(id) || groups_.openBase(false) != 0) {
    return ENOENT;
  }
  Fd lock;
  if (const int err = marks_.lock(lock); err != 0) {
    return err;
  }
  Limits follow;
  if (id != 0) {
    if (const int err = followerLimits(follow); err != 0) {
      return err;
    }
  }
  std::vector<Written> written;
  if (id == 0) {
    if (const int err = writeFollowers(Limits{}, written); err != 0) {
      rollBack(written);
      return err;
    }
  }
  Group group;
  const int opened = groups_.open(id, group);
  if (opened == 0 && groups_.hasProcesses(group)) {
    if (const int err = writeGroup(id, std::move(group), false, follow, written); err != 0) {
      rollBack(written);
      return err;
    }
  } else if (opened == 0 || opened == ENOENT) {
    if (const int err = groups_.remove(id); err != 0) {
      rollBack(written);
      return err;
    }
  } else {
    rollBack(written);
    return opened;
  }
  return marks_.mark(id, false);
}

int CgroupBackend::follow(uint32_t uid, Group& group, bool created) {
  Limits limits;
  std::vector<Written> written;
  int err = followerLimits(limits);
  if (err == 0) {
    err = writeGroup(uid, std::move(group), created, limits, written);
  }
  if (err != 0) {
    rollBack(written);
    return err;
  }
  group = std::move(written.back().group);
  return 0;
}

// Any group without a mark follows container 0, not only one made now: a
// `set` stopped between making a group and marking it leaves one with the
// kernel's defaults, which are no limits at all. That is checked at every
// place(), also through kept files; a group with a mark holds what `set`
// wrote.
int CgroupBackend::place(uint32_t uid, pid_t pid) {
  if (const int err = placeKept(uid, pid); err >= 0) {
    return err;
  }
  Fd lock;
  Group group;
  bool created = false;
  if (const int err = lockedGroup(uid, lock, group, created); err != 0) {
    return err;
  }
  if (!marks_.marked(uid)) {
    if (const int err = follow(uid, group, created); err != 0) {
      return err;
    }
  }
  if (kept_.keep(groups_.files(), uid, group) == 0) {
    if (const int err = kept_.move(uid, pid); err >= 0) {
      return err;
    }
  }
  return groups_.move(group, pid);
}

// Under the same lock as the full place(), so that a change of container 0
// or a remove() never meets a half-done move. A kept group removed since
// (its files fail with ENODEV, or it is not there to be opened) is let go,
// and place() makes it again.
int CgroupBackend::placeKept(uint32_t uid, pid_t pid) {
  if (!kept_.has(uid)) {
    return -1;
  }
  if (const int err = marks_.lockKept(); err != 0) {
    return err;
  }
  int err = 0;
  if (!marks_.marked(uid)) {
    Group group;
    err = groups_.open(uid, group);
    if (err == 0) {
      err = follow(uid, group, false);
    } else if (err == ENOENT) {
      kept_.drop(uid);
      err = -1;
    }
  }
  if (err == 0) {
    err = kept_.move(uid, pid);
  }
  marks_.unlockKept();
  return err;
}

int CgroupBackend::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group,
                          std::string* text) {
  std::string own;
  std::string& procText = text != nullptr ? *text : own;
  // One open of the numeric path: the placement daemon asks this of most
  // processes it moves. The same root the hierarchies were found in.
  if (const int err = readProcText((root_ + "/proc/" + decimal(pid) + "/cgroup").c_str(), procText);
      err != 0) {
    return err;
  }
  return spotOf(procText, groups_.paths(), uid, spot, group);
}

// Each hierarchy's group of then, by the kernel's own path of it.
int CgroupBackend::unplace(pid_t pid, const std::string& origin) {
  std::string paths[3];
  if (const int err = pathsOf(origin, groups_.paths().unified, paths); err != 0) {
    return err;
  }
  return groups_.moveToPaths(paths, pid);
}

int CgroupBackend::sessions(int64_t id, std::vector<Session>& out) {
  out.clear();
  if (groups_.openBase(false) != 0) {
    return 0;  // no group was ever made: no sessions
  }
  std::vector<uint32_t> ids;
  if (id >= 0) {
    ids.push_back(static_cast<uint32_t>(id));
  } else if (const int err = groups_.ids(ids); err != 0) {
    return err;
  }
  // The same root the hierarchies were found in.
  Fd proc;
  if (const int err = openPath(root_ + "/proc", proc); err != 0) {
    return err;
  }
  for (const uint32_t group : ids) {
    std::string procs;
    if (groups_.processes(group, procs) != 0) {
      continue;  // gone meanwhile, or no such group: no sessions
    }
    groupSessions(proc.get(), group, procs, out);
  }
  return 0;
}

}  // namespace kf
