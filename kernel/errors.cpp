// SPDX-License-Identifier: MIT
#include "errors.h"

namespace kf {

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
    default:
      return nullptr;
  }
}

}  // namespace kf
