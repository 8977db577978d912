// SPDX-License-Identifier: MIT
// Choosing the kernel facility's back end for this host.
#include "backend.h"

#include "cgroup/cgroup.h"
#include "systemd/systemd_backend.h"

namespace kf {

// systemd's user slices where systemd runs the host, unless the
// administrator handed the facility a delegated tree; its own control groups
// everywhere else.
int openBackend(const Where& where, std::unique_ptr<Backend>& out) {
  if (systemdRunsHost(where)) {
    return openSystemdBackend(where, out);
  }
  auto groups = std::make_unique<CgroupBackend>();
  if (const int err = groups->open(where); err != 0) {
    return err;
  }
  out = std::move(groups);
  return 0;
}

}  // namespace kf
