// SPDX-License-Identifier: MIT
#include "errors.h"

#include "systemd_message.h"

namespace kf {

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
    default:
      return nullptr;
  }
}

}  // namespace kf
