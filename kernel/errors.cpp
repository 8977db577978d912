// SPDX-License-Identifier: MIT
#include "errors.h"

#include "recorded_message.h"

namespace kf {

int followerRefusal(int err) {
  return err >= kErrCpuRefused && err <= kErrNprocRefused ? err + kFollowerOffset : err;
}

const char* ownErrorText(int code) {
  if (const char* recorded = recordedMessage(code)) {
    return recorded;
  }
  switch (code) {
    case kErrNoCpu:
      return "control group controller cpu not found: no cgroup v1 hierarchy with it is "
             "mounted and the unified hierarchy does not offer it";
    case kErrNoMemory:
      return "control group controller memory not found: no cgroup v1 hierarchy with it is "
             "mounted and the unified hierarchy does not offer it";
    case kErrNoPids:
      return "control group controller pids not found: no cgroup v1 hierarchy with it is "
             "mounted and the unified hierarchy does not offer it";
    case kErrNoSwap:
      return "control group controller memory keeps no swap accounts (memory.memsw or "
             "memory.swap files missing): boot the kernel with swapaccount=1";
    case kErrSystemd:
      return "this host is run by systemd, which owns its control groups: hand a delegated "
             "group to wardctl and name it in /etc/wardctl/kernel-tree (see wardctl(8))";
    case kErrTreeFile:
      return "/etc/wardctl/kernel-tree must be a regular file of root's that only root may "
             "write, holding one group path of plain names below the hierarchy's root";
    case kErrCpuRefused:
      return "the kernel refused the cpu limit";
    case kErrMemBusy:
      return "memory limit below current usage";
    case kErrMemRefused:
      return "the kernel refused the memory limit";
    case kErrSwapBusy:
      return "memory and swap limit below current usage";
    case kErrSwapRefused:
      return "the kernel refused the swap limit";
    case kErrNprocRefused:
      return "the kernel refused the process limit";
    case kErrFollowsDefault:
      return "no container of its own: the user follows container 0";
    case kErrFollowerCpuRefused:
      return "the kernel refused the cpu limit for a follower of container 0 (a user with "
             "sessions but no container of their own)";
    case kErrFollowerMemBusy:
      return "memory limit below current usage of a follower of container 0 (a user with "
             "sessions but no container of their own)";
    case kErrFollowerMemRefused:
      return "the kernel refused the memory limit for a follower of container 0 (a user with "
             "sessions but no container of their own)";
    case kErrFollowerSwapBusy:
      return "memory and swap limit below current usage of a follower of container 0 (a user "
             "with sessions but no container of their own)";
    case kErrFollowerSwapRefused:
      return "the kernel refused the swap limit for a follower of container 0 (a user with "
             "sessions but no container of their own)";
    case kErrFollowerNprocRefused:
      return "the kernel refused the process limit for a follower of container 0 (a user with "
             "sessions but no container of their own)";
    case kErrSystemdUnreachable:
      return "this host is run by systemd, but its manager does not answer over D-Bus";
    case kErrSystemdOld:
      return "this host's systemd is too old for the kernel facility: it needs systemd 238 or "
             "later";
    case kErrSystemdCall:
      return "systemd refused a change of a user slice (see the system journal)";
    case kErrDropIn:
      return "a drop-in file of a user slice below /etc/systemd/system could not be written or "
             "removed";
    case kErrSystemdV1:
      return "this host is run by systemd on cgroup v1 hierarchies, where user slices cannot "
             "take swap limits: boot with the unified hierarchy, or hand a delegated group to "
             "wardctl and name it in /etc/wardctl/kernel-tree (see wardctl(8))";
    case kErrSliceUnusable:
      return "a user slice is masked or systemd cannot load it, so its user's logins would not "
             "run in it and would not be limited";
    default:
      return nullptr;
  }
}

}  // namespace kf
