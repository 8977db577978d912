// SPDX-License-Identifier: MIT
#include "placement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../errors.h"
#include "../text.h"
#include "placement_io.h"
#include "../recorded_message.h"
#include "systemd_units.h"

namespace kf::sd {

namespace {

// systemd's longest unit name.
constexpr size_t kUnitNameMax = 255;
// How long a scope that systemd already knows may take to get its group.
constexpr uint64_t kOpenWaitNs = 1000000000;

bool unitChars(std::string_view name) {
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::strchr(":_.\\@-", c) != nullptr)) {
      return false;
    }
  }
  return !name.empty();
}

int readGroup(const std::string& root, pid_t pid, std::string& text) {
  return readProcText((root + "/proc/" + decimal(pid) + "/cgroup").c_str(), text);
}
}  // namespace

std::string originUnit(std::string_view group) {
  for (const std::string_view part : words(group, '/')) {
    std::string_view name = part;
    if (name.starts_with('_')) {
      name.remove_prefix(1);  // systemd's escape of a name that clashes with a control file
    }
    if (name.ends_with(".slice")) {
      continue;
    }
    const bool unit = unitChars(name) && (name.ends_with(".service") || name.ends_with(".scope") ||
                                          name.ends_with(".socket") || name.ends_with(".mount") ||
                                          name.ends_with(".swap"));
    return unit ? std::string(name) : std::string();
  }
  return {};
}

std::string scopeName(uint32_t uid, std::string_view unit) {
  const std::string head = "wardctl-" + decimal(uid);
  if (unit.empty()) {
    return head + ".scope";
  }
  std::string name = head + "-";
  for (const char c : unit) {
    if (c == '@') {
      name += "\\x40";
    } else {
      name += c;
    }
  }
  name += ".scope";
  if (name.size() <= kUnitNameMax) {
    return name;
  }
  uint64_t hash = 1469598103934665603u;  // FNV-1a
  for (const char c : unit) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name = head + "-h";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHex[(hash >> shift) & 15];
  }
  return name + ".scope";
}

bool plainGroupPath(std::string_view group) {
  if (!group.starts_with('/')) {
    return false;
  }
  if (group == "/") {
    return true;
  }
  group.remove_prefix(1);
  for (size_t start = 0;;) {
    const size_t end = group.find('/', start);
    const std::string_view part = group.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

int Placement::place(uint32_t uid, pid_t pid) {
  if (uid == 0) {
    return 0;
  }
  // The daemon asks locate() first: what it read a moment ago is taken.
  std::string text;
  if (lastPid_ == pid && monotonicNow() < lastAt_ + 10000000) {
    text = std::move(lastText_);
  } else if (const int err = readGroup(root_, pid, text); err != 0) {
    return err;
  }
  lastPid_ = 0;
  Spot spot = Spot::kOutside;
  std::string group;
  if (spotInSlices(text, uid, [](std::string_view) { return false; }, spot, group) != 0) {
    return failWith(kErrSystemdCall, "process " + decimal(pid) + " is in no group of the unified "
                                     "hierarchy");
  }
  if (spot == Spot::kInside) {
    return 0;  // a child forked after its parent's move: in place already
  }
  const std::string unit = originUnit(group);
  const std::string scope = scopeName(uid, unit);
  if (const auto kept = kept_.find(scope); kept != kept_.end()) {
    const int err = writePid(kept->second.procs.get(), pid);
    if (err != ENODEV) {
      return err == 0 || err == ESRCH ? err
                                      : failWith(err, "cannot move process " + decimal(pid) +
                                                          " into " + scope + ": " +
                                                          std::strerror(err));
    }
    kept_.erase(kept);  // the scope has gone since: started again below
  }
  if (const auto found = starting_.find(scope); found != starting_.end()) {
    found->second.waiting.push_back(pid);  // moved in when its start is done
    return 0;
  }
  Fd procs;
  int err = openScope(uid, scope, false, procs);
  bool moved = false;
  if (err == ENOENT && async_) {
    return startAsync(uid, pid, scope, unit);
  }
  if (err == ENOENT) {
    err = start(uid, pid, scope, unit, procs);
    moved = err == 0;
    if (err == EEXIST) {
      err = openScope(uid, scope, true, procs);
    }
  }
  process();
  if (err != 0) {
    return err;
  }
  if (!moved) {
    if (const int wrote = writePid(procs.get(), pid); wrote != 0) {
      return wrote == ESRCH ? wrote
                            : failWith(wrote, "cannot move process " + decimal(pid) + " into " +
                                                  scope + ": " + std::strerror(wrote));
    }
  }
  if (kept_.size() >= kMaxKept) {
    kept_.clear();
  }
  kept_[scope] = Kept{std::move(procs), unit};
  return 0;
}

int Placement::openScope(uint32_t uid, const std::string& scope, bool wait, Fd& procs) {
  const std::string path =
      root_ + "/sys/fs/cgroup/user.slice/" + sliceName(uid) + "/" + scope + "/cgroup.procs";
  const uint64_t until = monotonicNow() + kOpenWaitNs;
  for (;;) {
    procs = Fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (procs.valid()) {
      return 0;
    }
    const int err = errno;
    if (err != ENOENT) {
      return failWith(err, "cannot open " + path + ": " + std::strerror(err));
    }
    if (!wait) {
      return ENOENT;
    }
    if (monotonicNow() >= until) {
      return failWith(kErrSystemdCall, "systemd knows " + scope + " but runs no group of it");
    }
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

// systemd marks the group of every unit it delegates (Delegate=yes) with the
// extended attributes trusted.delegate and user.delegate, value "1" (both in
// the systemd 252 of Debian 12, seen in the test VM); any reader sees
// user.*, only root trusted.*. Where neither is there, a delegated group
// reads as the facility's to take from. At most two reads per prefix of the
// path that is no slice, and only for a process outside its slice.
int Placement::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group,
                      std::string* text) {
  lastPid_ = 0;
  if (const int err = readGroup(root_, pid, lastText_); err != 0) {
    return err;
  }
  lastPid_ = pid;
  lastAt_ = monotonicNow();
  if (text != nullptr) {
    *text = lastText_;
  }
  const std::string hierarchy = root_ + "/sys/fs/cgroup";
  // A slice is never delegated: only a service's or a scope's group is.
  const auto delegated = [&hierarchy](std::string_view prefix) {
    if (prefix.ends_with(".slice")) {
      return false;
    }
    const std::string path = hierarchy + std::string(prefix);
    return ::lgetxattr(path.c_str(), "user.delegate", nullptr, 0) >= 0 ||
           ::lgetxattr(path.c_str(), "trusted.delegate", nullptr, 0) >= 0;
  };
  return spotInSlices(lastText_, uid, delegated, spot, group);
}

int Placement::unplace(pid_t pid, const std::string& origin) {
  std::string group;
  for (const std::string_view line : words(origin, '\n')) {
    if (line.starts_with("0::")) {
      group = line.substr(3);
      break;
    }
  }
  if (!plainGroupPath(group)) {
    return EINVAL;
  }
  const std::string path = root_ + "/sys/fs/cgroup" + (group == "/" ? "" : group) + "/cgroup.procs";
  Fd procs(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!procs.valid()) {
    return errno;
  }
  return writePid(procs.get(), pid);
}

}  // namespace kf::sd
