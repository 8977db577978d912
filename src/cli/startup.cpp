// SPDX-License-Identifier: MIT
#include "cli/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // Opened in order, so the lowest free number, the closed one, is taken.
      // Read-only: output meant for a closed stream still fails, as it did,
      // and the command reports it. Nothing to report when /dev/null itself
      // is missing: fd stays closed.
      (void)::open("/dev/null", O_RDONLY);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}
