// SPDX-License-Identifier: MIT
// Choosing the kernel facility's back end for this host: the one place that
// looks at what the host is.
#include "backend.h"

#include <sys/stat.h>

#include <cerrno>

namespace kf {

Host probeHost(const Where& where) {
  struct stat st;
  Host host;
  host.systemd = ::lstat((where.root + "/run/systemd/system").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  host.treeFile = ::lstat((where.root + kTreeFile).c_str(), &st) == 0 || errno != ENOENT;
  return host;
}

// systemd's user slices where systemd runs the host, unless the
// administrator handed the facility a delegated tree; its own control groups
// everywhere else.
int openBackend(const Where& where, std::unique_ptr<Backend>& out) {
  const Host host = probeHost(where);
  return host.userSlices() ? openSystemdBackend(where, out) : openCgroupBackend(where, host, out);
}

}  // namespace kf
