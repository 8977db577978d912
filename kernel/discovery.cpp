// SPDX-License-Identifier: MIT
// Opening the kernel facility: where the hierarchies are, which version they
// are, and whether this facility may own its groups there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors.h"
#include "facility.h"
#include "text.h"

namespace kf {

namespace {

constexpr int kMissing[3] = {kErrNoCpu, kErrNoMemory, kErrNoPids};
constexpr const char* kTreeFile = "/etc/wardctl/kernel-tree";

// The mount point field of a mountinfo line, with the kernel's octal escapes
// (\040 for a space and the like) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool validBaseName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

int Facility::open(const Where& where) {
  if (!validBaseName(where.base)) {
    return EINVAL;
  }
  root_ = where.root;
  base_ = where.base;
  if (const int err = readTreeFile(); err != 0) {
    return err;
  }
  return discover();
}

// systemd is the one writer of the groups it manages. On its hosts the
// administrator hands a delegated group over by naming it, relative to each
// hierarchy's root, in the tree file; without one the facility refuses to
// start rather than fight systemd for its groups.
int Facility::readTreeFile() {
  const bool systemd = isDirectory(root_ + "/run/systemd/system");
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
  tree_.clear();
  const std::string_view line = trimmed(std::string_view(buffer, static_cast<size_t>(got)));
  for (std::string_view part : words(line, '/')) {
    if (part == "." || part == ".." ||
        part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_.@") != std::string_view::npos) {
      return kErrTreeFile;
    }
    tree_.emplace_back(part);
  }
  if (tree_.empty() || line.front() == '/' || line.find('\n') != std::string_view::npos) {
    return kErrTreeFile;
  }
  return 0;
}

// mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE
// SOURCE SUPEROPTIONS". A v1 hierarchy names its controllers in its super
// options ("rw,cpu,cpuacct"); the unified one lists what it offers in
// cgroup.controllers. v1 is used when it has all three controllers, else v2
// when it offers all three.
int Facility::discover() {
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
  std::string v1[3];
  bool cpuacct = false;
  std::string unified;
  bool offered[3] = {false, false, false};
  for (std::string_view line : words(table, '\n')) {
    const auto fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    const std::string point = root_ + unescape(fields[4]);
    if (type == "cgroup") {
      const auto options = words(dash[3], ',');
      for (int c = 0; c < 3; ++c) {
        if (v1[c].empty() && std::find(options.begin(), options.end(), kControllers[c]) != options.end()) {
          v1[c] = point;
          if (c == kCpu) {
            cpuacct = std::find(options.begin(), options.end(), "cpuacct") != options.end();
          }
        }
      }
    } else if (type == "cgroup2" && unified.empty()) {
      unified = point;
    }
  }
  if (!unified.empty()) {
    Fd dir;
    std::string text;
    if (openPath(unified, dir) == 0 && readText(dir.get(), "cgroup.controllers", text) == 0) {
      for (std::string_view name : words(trimmed(text))) {
        for (int c = 0; c < 3; ++c) {
          offered[c] = offered[c] || name == kControllers[c];
        }
      }
    }
  }
  const int inV1 = !v1[0].empty() + !v1[1].empty() + !v1[2].empty();
  const int inV2 = offered[0] + offered[1] + offered[2];
  hierarchies_.clear();
  if (inV1 == 3) {
    v2_ = false;
    hierarchies_.resize(3);
    for (int c = 0; c < 3; ++c) {
      if (const int err = openPath(v1[c], hierarchies_[c].root); err != 0) {
        return err;
      }
    }
    hierarchies_[kCpu].cpuacct = cpuacct;
    // Without swap accounting the swap limit could not be set: refuse now
    // rather than limit memory alone.
    if (::faccessat(hierarchies_[kMem].root.get(), "memory.memsw.limit_in_bytes", F_OK,
                    AT_SYMLINK_NOFOLLOW) != 0) {
      return kErrNoSwap;
    }
  } else if (inV2 == 3) {
    v2_ = true;
    hierarchies_.resize(1);
    if (const int err = openPath(unified, hierarchies_[0].root); err != 0) {
      return err;
    }
  } else {
    // Name the first controller missing where most of them are.
    for (int c = 0; c < 3; ++c) {
      if (inV1 >= inV2 ? v1[c].empty() : !offered[c]) {
        return kMissing[c];
      }
    }
  }
  return 0;
}

}  // namespace kf
