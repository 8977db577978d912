// SPDX-License-Identifier: MIT
#include "groups.h"

#include <sys/stat.h>

#include <cerrno>

#include "../text.h"

namespace kf {

void Groups::init(std::vector<Fd> roots, std::vector<std::string> tree, std::string base,
                  std::unique_ptr<ControlFiles> files, const Dialect* dialect) {
  hierarchies_.clear();
  for (Fd& root : roots) {
    hierarchies_.push_back(Hierarchy{std::move(root), Fd()});
  }
  tree_ = std::move(tree);
  base_ = std::move(base);
  files_ = std::move(files);
  dialect_ = dialect;
  baseOpen_ = baseReady_ = false;
}

GroupPaths Groups::paths() const {
  GroupPaths paths;
  paths.unified = hierarchies_.size() == 1;
  for (const std::string& name : tree_) {
    paths.tree += "/" + name;
  }
  paths.base = paths.tree + "/" + base_;
  return paths;
}

int Groups::openBase(bool create) {
  if (create ? baseReady_ : baseOpen_) {
    return 0;
  }
  auto offer = [&](int dir) { return create ? dialect_->offerControllers(*files_, dir) : 0; };
  for (Hierarchy& h : hierarchies_) {
    Fd parent;
    if (const int err = openDir(h.root.get(), ".", parent); err != 0) {
      return err;
    }
    for (const std::string& name : tree_) {
      if (const int err = offer(parent.get()); err != 0) {
        return err;
      }
      Fd next;
      if (const int err = openDir(parent.get(), name.c_str(), next); err != 0) {
        return err;
      }
      parent = std::move(next);
    }
    if (const int err = offer(parent.get()); err != 0) {
      return err;
    }
    if (create) {
      if (const int err = makeDir(parent.get(), base_.c_str()); err != 0) {
        return err;
      }
    }
    if (const int err = openDir(parent.get(), base_.c_str(), h.base); err != 0) {
      return err;
    }
    if (const int err = offer(h.base.get()); err != 0) {
      return err;
    }
  }
  baseOpen_ = true;
  baseReady_ = create;
  return 0;
}

int Groups::open(uint32_t id, Group& group) const {
  const std::string name = idName(id);
  group.unified = hierarchies_.size() == 1;
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    if (!hierarchies_[i].base.valid()) {
      return ENOENT;
    }
    if (const int err = openDir(hierarchies_[i].base.get(), name.c_str(), group.dirs[i]); err != 0) {
      return err;
    }
  }
  return 0;
}

int Groups::make(uint32_t id, Group& group, bool& created) {
  created = false;
  const std::string name = idName(id);
  for (Hierarchy& h : hierarchies_) {
    if (::mkdirat(h.base.get(), name.c_str(), 0755) == 0) {
      created = true;
    } else if (errno != EEXIST) {
      const int err = errno;
      if (created) {
        remove(id);
      }
      return err;
    }
  }
  return open(id, group);
}

int Groups::remove(uint32_t id) {
  const std::string name = idName(id);
  int first = 0;
  for (Hierarchy& h : hierarchies_) {
    const int err = files_->removeGroup(h.base.get(), name.c_str());
    if (err != 0 && err != ENOENT && first == 0) {
      first = err;
    }
  }
  return first;
}

int Groups::ids(std::vector<uint32_t>& out) const {
  out.clear();
  return hierarchies_.empty() || !hierarchies_[0].base.valid() ? 0
                                                               : listIds(hierarchies_[0].base.get(), out);
}

bool Groups::hasProcesses(const Group& group) const {
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    std::string text;
    if (files_->read(group.dirs[i].get(), "cgroup.procs", text) == 0 && !trimmed(text).empty()) {
      return true;
    }
  }
  return false;
}

int Groups::move(const Group& group, pid_t pid) const {
  const std::string text = decimal(pid);
  for (size_t i = 0; i < hierarchies_.size(); ++i) {
    if (const int err = files_->write(group.dirs[i].get(), "cgroup.procs", text); err != 0) {
      return err;
    }
  }
  return 0;
}

int Groups::moveToPaths(const std::string (&paths)[3], pid_t pid) const {
  const std::string text = decimal(pid);
  for (size_t i = 0; i < hierarchies_.size() && i < 3; ++i) {
    // Opened one component at a time, never following a link.
    Fd dir;
    int at = hierarchies_[i].root.get();
    for (const std::string_view part : words(paths[i], '/')) {
      Fd next;
      if (const int err = openDir(at, std::string(part).c_str(), next); err != 0) {
        return err;
      }
      dir = std::move(next);
      at = dir.get();
    }
    if (const int err = files_->write(at, "cgroup.procs", text); err != 0) {
      return err;
    }
  }
  return 0;
}

int Groups::processes(uint32_t id, std::string& text) const {
  const Hierarchy& pids = hierarchies_[hierarchies_.size() == 1 ? 0 : kPids];
  Fd dir;
  if (!pids.base.valid()) {
    return ENOENT;
  }
  if (const int err = openDir(pids.base.get(), idName(id).c_str(), dir); err != 0) {
    return err;
  }
  return files_->read(dir.get(), "cgroup.procs", text);
}

}  // namespace kf
