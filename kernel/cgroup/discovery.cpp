// SPDX-License-Identifier: MIT
// Opening the control-group back end: where the hierarchies are, which
// dialect they speak, and whether this facility may own its groups there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cgroup.h"
#include "../errors.h"
#include "mounts.h"
#include "../text.h"

namespace kf {

namespace {

constexpr int kMissing[3] = {kErrNoCpu, kErrNoMemory, kErrNoPids};

}  // namespace

int openCgroupBackend(const Where& where, const Host& host, std::unique_ptr<Backend>& out) {
  auto groups = std::make_unique<CgroupBackend>();
  if (const int err = groups->open(where, host); err != 0) {
    return err;
  }
  out = std::move(groups);
  return 0;
}

bool validBaseName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

int CgroupBackend::open(const Where& where, const Host& host) {
  if (!validBaseName(where.base)) {
    return EINVAL;
  }
  root_ = where.root;
  std::vector<std::string> tree;
  if (const int err = readTreeFile(host.systemd, tree); err != 0) {
    return err;
  }
  if (const int err = discover(std::move(tree), where); err != 0) {
    return err;
  }
  marks_.init(root_ + "/run", where.base);
  return 0;
}

// systemd is the one writer of the groups it manages. On its hosts the
// administrator hands a delegated group over by naming it, relative to each
// hierarchy's root, in the tree file; without one the facility refuses to
// start rather than fight systemd for its groups.
int CgroupBackend::readTreeFile(bool systemd, std::vector<std::string>& tree) {
  Fd file(::open((root_ + kTreeFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      return systemd ? kErrSystemd : 0;
    }
    return kErrTreeFile;
  }
  struct stat st;
  char buffer[1024];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0 || got < 0 || static_cast<size_t>(got) == sizeof buffer) {
    return kErrTreeFile;
  }
  // One line: a path of plain group names, "a/b/c"; nothing that could leave
  // the hierarchy or follow a link.
  const std::string_view line = trimmed(std::string_view(buffer, static_cast<size_t>(got)));
  for (std::string_view part : words(line, '/')) {
    if (part == "." || part == ".." ||
        part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_.@") != std::string_view::npos) {
      return kErrTreeFile;
    }
    tree.emplace_back(part);
  }
  if (tree.empty() || line.front() == '/' || line.find('\n') != std::string_view::npos) {
    return kErrTreeFile;
  }
  return 0;
}

// v1 is used when it has all three controllers, else v2 when the unified
// hierarchy offers all three in its cgroup.controllers.
int CgroupBackend::discover(std::vector<std::string> tree, const Where& where) {
  std::string table;
  {
    Fd proc;
    if (const int err = openPath(root_ + "/proc", proc); err != 0) {
      return err;
    }
    // self is a link to this process's own directory, and must be followed.
    if (const int err = readText(proc.get(), "self/mountinfo", table); err != 0) {
      return err;
    }
  }
  const MountTable mounts = parseMountTable(table);
  bool offered[3] = {false, false, false};
  if (!mounts.unified.empty()) {
    Fd dir;
    std::string text;
    if (openPath(root_ + mounts.unified, dir) == 0 && readText(dir.get(), "cgroup.controllers", text) == 0) {
      for (std::string_view name : words(trimmed(text))) {
        for (int c = 0; c < 3; ++c) {
          offered[c] = offered[c] || name == kControllers[c];
        }
      }
    }
  }
  const int inV1 = !mounts.v1[0].empty() + !mounts.v1[1].empty() + !mounts.v1[2].empty();
  const int inV2 = offered[0] + offered[1] + offered[2];
  std::vector<Fd> roots;
  if (inV1 == 3) {
    roots.resize(3);
    for (int c = 0; c < 3; ++c) {
      if (const int err = openPath(root_ + mounts.v1[c], roots[c]); err != 0) {
        return err;
      }
    }
    // Without swap accounting the swap limit could not be set: refuse now
    // rather than limit memory alone.
    if (::faccessat(roots[kMem].get(), "memory.memsw.limit_in_bytes", F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      return kErrNoSwap;
    }
    dialect_ = v1Dialect(mounts.cpuacct);
  } else if (inV2 == 3) {
    roots.resize(1);
    if (const int err = openPath(root_ + mounts.unified, roots[0]); err != 0) {
      return err;
    }
    dialect_ = v2Dialect();
  } else {
    // Name the first controller missing where most of them are.
    for (int c = 0; c < 3; ++c) {
      if (inV1 >= inV2 ? mounts.v1[c].empty() : !offered[c]) {
        return kMissing[c];
      }
    }
  }
  // A stand-in tree's plain files are the one thing a test changes.
  groups_.init(std::move(roots), std::move(tree), where.base, where.files != nullptr ? where.files() : kernelFiles(),
               dialect_.get());
  return 0;
}

}  // namespace kf
