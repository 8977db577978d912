// SPDX-License-Identifier: MIT
// Choosing the kernel facility's back end for this host.
#include "backend.h"

#include <cerrno>

#include "cgroup.h"

namespace kf {

int Backend::locate(uint32_t, pid_t, Spot&, std::string&) { return ENOSYS; }

int openBackend(const Where& where, std::unique_ptr<Backend>& out) {
  auto groups = std::make_unique<CgroupBackend>();
  if (const int err = groups->open(where); err != 0) {
    return err;
  }
  out = std::move(groups);
  return 0;
}

}  // namespace kf
