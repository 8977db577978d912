// SPDX-License-Identifier: MIT
#include "dynmods.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <vector>

#include "../text.h"
#include "../tree.h"

namespace kf::placer {

namespace {

// A remount restates the mount's own flags, or the kernel clears them.
bool mountFlags(std::string_view options, unsigned long& flags) {
  flags = MS_REMOUNT;
  for (const std::string_view option : words(options, ',')) {
    if (option == "rw") {
    } else if (option == "ro") {
      flags |= MS_RDONLY;
    } else if (option == "nosuid") {
      flags |= MS_NOSUID;
    } else if (option == "nodev") {
      flags |= MS_NODEV;
    } else if (option == "noexec") {
      flags |= MS_NOEXEC;
    } else if (option == "relatime") {
      flags |= MS_RELATIME;
    } else if (option == "noatime") {
      flags |= MS_NOATIME;
    } else if (option == "nodiratime") {
      flags |= MS_NODIRATIME;
    } else if (option == "strictatime") {
      flags |= MS_STRICTATIME;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// /proc/self/mountinfo: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER_OPTIONS", the point with blanks written \040.
int favorDynMods(const std::string& point, std::string& note) {
  std::string text;
  if (const int err = readText(AT_FDCWD, "/proc/self/mountinfo", text); err != 0) {
    return err;
  }
  for (const std::string_view line : words(text, '\n')) {
    const std::vector<std::string_view> fields = words(line);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") {
      ++dash;
    }
    if (fields.size() < 6 || dash + 3 >= fields.size() || fields[4] != point ||
        fields[dash + 1] != "cgroup2") {
      continue;
    }
    std::string super;
    for (const std::string_view option : words(fields[dash + 3], ',')) {
      if (option == "favordynmods") {
        note.clear();
        return 0;
      }
      if (option != "rw" && option != "ro") {
        super += (super.empty() ? "" : ",") + std::string(option);
      }
    }
    unsigned long flags = 0;
    if (!mountFlags(fields[5], flags)) {
      return ENOTSUP;
    }
    super += (super.empty() ? "" : ",") + std::string("favordynmods");
    if (::mount(nullptr, point.c_str(), nullptr, flags, super.c_str()) != 0) {
      return errno;
    }
    note = "turned on favordynmods of " + point + " (" + super + ")";
    return 0;
  }
  return ENOENT;
}

}  // namespace kf::placer
