// SPDX-License-Identifier: MIT
#include "group_list.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../cgroup/mounts.h"
#include "../errors.h"
#include "../systemd/systemd_units.h"
#include "../text.h"
#include "../tree.h"
#include "group_files.h"

namespace kf::top {

namespace {

std::string describe(int code) {
  const char* own = ownErrorText(code);
  return own != nullptr ? own : std::strerror(code);
}

bool owns(const std::vector<uint32_t>& ids, uint32_t uid) {
  return std::binary_search(ids.begin(), ids.end(), uid);
}

// The facility's own groups BASE/N: BASE below the administrator's tree
// (if any) below the root of each hierarchy, as the facility makes them.
class CgroupList final : public GroupList {
 public:
  int open(const Where& where, std::unique_ptr<Backend> backend) {
    backend_ = std::move(backend);
    std::string table;
    {
      Fd proc;
      if (const int err = openPath(where.root + "/proc", proc); err != 0) {
        return err;
      }
      if (const int err = readText(proc.get(), "self/mountinfo", table); err != 0) {
        return err;
      }
    }
    // The facility chose its hierarchies by the same rule: v1 when it has
    // all three controllers, else the unified one.
    const MountTable mounts = parseMountTable(table);
    const bool v1 = !mounts.v1[0].empty() && !mounts.v1[1].empty() && !mounts.v1[2].empty();
    for (int c = 0; c < (v1 ? 3 : 1); ++c) {
      roots_.emplace_back();
      if (const int err = openPath(where.root + (v1 ? mounts.v1[c] : mounts.unified), roots_.back());
          err != 0) {
        return err;
      }
    }
    path_ = treeOf(where);
    path_.push_back(where.base);
    dialect_ = v1 ? v1Dialect(mounts.cpuacct) : v2Dialect();
    files_ = groupFiles();
    layout_ = Layout{!v1, mounts.cpuacct, dialect_.get(), files_.get()};
    return 0;
  }

  int members(std::vector<Member>& out) override {
    out.clear();
    std::vector<uint32_t> own;
    if (const int err = backend_->ownIds(own); err != 0) {
      return err;
    }
    // BASE in every hierarchy, found anew: the facility makes it again
    // when it was removed.
    bases_.clear();
    for (const Fd& root : roots_) {
      Fd at;
      if (const int err = openGroup(root.get(), ".", at); err != 0) {
        return err;
      }
      for (const std::string& name : path_) {
        Fd next;
        if (const int err = openGroup(at.get(), name.c_str(), next); err != 0) {
          return err == ENOENT ? 0 : err;  // no group made yet
        }
        at = std::move(next);
      }
      bases_.push_back(std::move(at));
    }
    std::vector<uint32_t> ids;
    // The hierarchy that counts processes lists the groups.
    if (const int err = listIds(bases_.back().get(), ids); err != 0) {
      return err;
    }
    out.reserve(ids.size());
    for (const uint32_t id : ids) {
      out.push_back(Member{id, owns(own, id)});
    }
    return 0;
  }

  int open(const Member& member, unsigned hierarchies, Group& out) const override {
    out.unified = bases_.size() == 1;
    const std::string name = idName(member.uid);
    for (size_t i = 0; i < bases_.size(); ++i) {
      if (!out.unified && (hierarchies & (1u << i)) == 0) {
        continue;
      }
      if (const int err = openGroup(bases_[i].get(), name.c_str(), out.dirs[i]); err != 0) {
        return err;
      }
    }
    return 0;
  }

  void groupless(std::vector<Reading>&) override {}
  const char* name() const override { return layout_.unified ? "cgroup v2" : "cgroup v1"; }

 private:
  // The administrator's tree above BASE, as the facility read it when it
  // opened: the tree file checked there is one line of plain group names.
  static std::vector<std::string> treeOf(const Where& where) {
    std::vector<std::string> tree;
    const std::string path = where.root + kTreeFile;
    const size_t slash = path.rfind('/');
    Fd dir;
    std::string text;
    if (openPath(path.substr(0, slash), dir) == 0 &&
        readText(dir.get(), path.substr(slash + 1).c_str(), text) == 0) {
      for (std::string_view part : words(trimmed(text), '/')) {
        tree.emplace_back(part);
      }
    }
    return tree;
  }

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Dialect> dialect_;
  std::unique_ptr<ControlFiles> files_;
  std::vector<Fd> roots_;
  std::vector<std::string> path_;  // the tree's names, then BASE
  std::vector<Fd> bases_;          // BASE in each hierarchy, as last listed
};

// systemd's user slices below user.slice in the unified hierarchy.
class SliceList final : public GroupList {
 public:
  int open(const Where& where, std::unique_ptr<Backend> backend) {
    backend_ = std::move(backend);
    dialect_ = v2Dialect();
    files_ = groupFiles();
    layout_ = Layout{true, false, dialect_.get(), files_.get()};
    return openPath(where.root + "/sys/fs/cgroup/user.slice", slices_);
  }

  int members(std::vector<Member>& out) override {
    out.clear();
    if (const int err = backend_->ownIds(own_); err != 0) {
      return err;
    }
    const int fd = ::openat(slices_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = fd < 0 ? nullptr : ::fdopendir(fd);
    if (list == nullptr) {
      const int err = errno;
      if (fd >= 0) {
        ::close(fd);
      }
      return err;
    }
    while (const dirent* entry = ::readdir(list)) {
      uint32_t uid = 0;
      // Root's slice is never limited by the facility.
      if (!sd::parseSliceName(entry->d_name, uid) || uid == 0) {
        continue;
      }
      out.push_back(Member{uid, owns(own_, uid)});
    }
    ::closedir(list);
    std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.uid < b.uid; });
    return 0;
  }

  int open(const Member& member, unsigned, Group& out) const override {
    out.unified = true;
    // The name is made anew from the number: only "user-N.slice" is opened.
    return openGroup(slices_.get(), sd::sliceName(member.uid).c_str(), out.dirs[0]);
  }

  void groupless(std::vector<Reading>& out) override {
    Limits limits;
    Usage usage;
    if (owns(own_, 0) && backend_->getLimits(0, limits, usage) == 0) {
      Reading zero;
      zero.own = true;
      zero.limits = limits;
      out.push_back(std::move(zero));
    }
  }

  const char* name() const override { return "systemd"; }

 private:
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Dialect> dialect_;
  std::unique_ptr<ControlFiles> files_;
  Fd slices_;
  std::vector<uint32_t> own_;
};

}  // namespace

std::expected<std::unique_ptr<GroupList>, std::string> openGroupList(const Where& where) {
  std::unique_ptr<Backend> backend;
  if (const int err = openBackend(where, backend); err != 0) {
    return std::unexpected("the facility cannot run here: " + describe(err));
  }
  int err = 0;
  std::unique_ptr<GroupList> list;
  if (probeHost(where).userSlices()) {
    auto slices = std::make_unique<SliceList>();
    err = slices->open(where, std::move(backend));
    list = std::move(slices);
  } else {
    auto groups = std::make_unique<CgroupList>();
    err = groups->open(where, std::move(backend));
    list = std::move(groups);
  }
  if (err != 0) {
    return std::unexpected(std::string("cannot open the control groups: ") + std::strerror(err));
  }
  return list;
}

}  // namespace kf::top
