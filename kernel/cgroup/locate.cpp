// SPDX-License-Identifier: MIT
#include "locate.h"

#include <cerrno>

#include "limit_files.h"
#include "../text.h"
#include "../tree.h"

namespace kf {

// /proc/PID/cgroup has one line per hierarchy, "ID:CONTROLLERS:PATH": on v1
// CONTROLLERS names the hierarchy's controllers ("cpu,cpuacct"), on v2 the
// one line is "0::PATH". PATH is relative to the hierarchy's root and may
// itself hold ':'.
int spotOf(std::string_view text, const GroupPaths& paths, uint32_t uid, Spot& spot,
           std::string& group) {
  const std::string ours = paths.base + "/";
  const std::string want = ours + idName(uid);
  const int counting = paths.unified ? 0 : kPids;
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
      if (paths.unified) {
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
      if (c == counting) {
        group = path;
      }
    }
  }
  if (!found[counting]) {
    return EIO;
  }
  // On v2 the one line stands for all three; on v1 a hierarchy without a
  // line cannot hold the process in its container.
  for (int c = 0; c < (paths.unified ? 1 : 3); ++c) {
    inside = inside && found[c];
  }
  if (inside) {
    spot = Spot::kInside;
  } else if (group == "/" || (!paths.tree.empty() && group == paths.tree) || group.starts_with(ours)) {
    spot = Spot::kOutside;
  } else {
    spot = Spot::kElsewhere;
  }
  return 0;
}

int pathsOf(std::string_view text, bool unified, std::string (&paths)[3]) {
  bool found[3] = {false, false, false};
  for (std::string_view line : words(text, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view names = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    for (int c = 0; c < (unified ? 1 : 3); ++c) {
      bool named = false;
      if (unified) {
        named = line.substr(0, first) == "0" && names.empty();
      } else {
        for (std::string_view name : words(names, ',')) {
          named = named || name == kControllers[c];
        }
      }
      if (named && !found[c]) {
        for (const std::string_view part : words(path, '/')) {
          if (part == "." || part == "..") {
            return EINVAL;
          }
        }
        if (!path.starts_with('/')) {
          return EINVAL;
        }
        found[c] = true;
        paths[c] = path;
      }
    }
  }
  for (int c = 0; c < (unified ? 1 : 3); ++c) {
    if (!found[c]) {
      return EIO;
    }
  }
  return 0;
}

}  // namespace kf
