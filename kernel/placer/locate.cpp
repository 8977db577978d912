// SPDX-License-Identifier: MIT
// Where a process runs, for the placement daemon and its report: the
// control-group back end's answer, read from /proc/PID/cgroup.
#include <fcntl.h>

#include <cerrno>

#include "../facility.h"
#include "../text.h"

namespace kf {

// /proc/PID/cgroup has one line per hierarchy, "ID:CONTROLLERS:PATH": on v1
// CONTROLLERS names the hierarchy's controllers ("cpu,cpuacct"), on v2 the
// one line is "0::PATH". PATH is relative to the hierarchy's root and may
// itself hold ':'. The group that counts processes (pids on v1) decides
// whether the facility may take the process: from the root group, from the
// administrator's tree and from its own groups, never from a group of
// someone else's.
int Facility::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group) {
  std::string text;
  // One open of the numeric path: the daemon asks this of most processes it
  // moves.
  if (const int err = readText(AT_FDCWD, ("/proc/" + decimal(pid) + "/cgroup").c_str(), text); err != 0) {
    return err;
  }
  std::string tree;
  for (const std::string& name : tree_) {
    tree += "/" + name;
  }
  const std::string ours = tree + "/" + base_ + "/";
  const std::string want = ours + idName(uid);
  bool inside = true;
  bool found[3] = {false, false, false};
  group.clear();
  for (std::string_view line : words(text, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view id = line.substr(0, first);
    const std::string_view names = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    for (int c = 0; c < 3; ++c) {
      bool named = false;
      if (v2_) {
        named = c == 0 && id == "0" && names.empty();
      } else {
        for (std::string_view name : words(names, ',')) {
          named = named || name == kControllers[c];
        }
      }
      if (!named || found[c]) {
        continue;
      }
      found[c] = true;
      inside = inside && path == want;
      if (c == (v2_ ? 0 : kPids)) {
        group = path;
      }
    }
  }
  if (!found[v2_ ? 0 : kPids]) {
    return EIO;  // no line of the hierarchy that counts processes
  }
  if (inside) {
    spot = Spot::kInside;
  } else if (group == "/" || group == tree || group.starts_with(ours)) {
    spot = Spot::kOutside;
  } else {
    spot = Spot::kElsewhere;
  }
  return 0;
}

}  // namespace kf
