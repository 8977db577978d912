// wardctl: set, store and apply per-user resource limits.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "output/sink.h"

int main(int argc, char** argv) {
  // A reader that went away (wardctl list | head) must not change the exit
  // status: output failures are ignored, and the command's own result counts.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  Sink out(STDOUT_FILENO);
  return run(args, STDIN_FILENO, out, WARD_STATE_DIR);
}
