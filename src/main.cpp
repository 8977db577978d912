// SPDX-License-Identifier: MIT
// wardctl: set, store and apply per-user resource limits.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/startup.h"
#include "output/sink.h"

int main(int argc, char** argv) {
  prepareProcess();
  const std::vector<std::string> args(argv, argv + argc);
  Sink out(STDOUT_FILENO);
  return run(args, STDIN_FILENO, out, WARD_STATE_DIR);
}
