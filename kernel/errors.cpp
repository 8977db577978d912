// SPDX-License-Identifier: MIT
#include "errors.h"

namespace kf {

int followerRefusal(int err) {
  return err >= kErrCpuRefused && err <= kErrNprocRefused ? err + kFollowerOffset : err;
}

const char* ownErrorText(int code) {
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
    default:
      return nullptr;
  }
}

}  // namespace kf
