// SPDX-License-Identifier: MIT
// For bench/top_slices.sh: N processes, each in a group of its own, that
// sleep until they are killed. Child i writes its pid to
// DIR/user-(FIRST+i).slice/cgroup.procs. Forked from one small program, they
// share all but a few pages, so ten thousand fit in a small VM.
//   top_sleepers DIR FIRST N
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: top_sleepers DIR FIRST N\n");
    return 2;
  }
  const long first = std::strtol(argv[2], nullptr, 10);
  const long n = std::strtol(argv[3], nullptr, 10);
  long placed = 0;
  for (long i = 0; i < n; ++i) {
    const pid_t child = fork();
    if (child < 0) {
      break;
    }
    if (child == 0) {
      // Not the caller's output: a shell reading it would wait for every child.
      ::close(STDOUT_FILENO);
      const std::string path =
          std::string(argv[1]) + "/user-" + std::to_string(first + i) + ".slice/cgroup.procs";
      if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "%d\n", getpid());
        std::fclose(file);
      }
      for (;;) {
        pause();
      }
    }
    ++placed;
  }
  std::printf("%ld\n", placed);
  return 0;
}
