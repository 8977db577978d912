// SPDX-License-Identifier: MIT
// What the enforcement test runs inside a container's group, to see the
// kernel stop it:
//   probe fork N     starts up to N waiting children; prints how many started
//   probe touch MIB  allocates MIB mebibytes and touches every page; prints
//                    "touched" only if it lived through it
//   probe spin SEC   busy-loops for SEC seconds of wall time; prints the CPU
//                    seconds it got
//   probe hold MIB   allocates and touches MIB mebibytes, prints "held" and
//                    waits until it is killed
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: probe fork N | touch MIB | spin SECONDS | hold MIB\n");
    return 2;
  }
  const long n = std::strtol(argv[2], nullptr, 10);
  if (std::strcmp(argv[1], "fork") == 0) {
    std::vector<pid_t> children;
    for (long i = 0; i < n; ++i) {
      const pid_t child = fork();
      if (child < 0) {
        break;  // the pids controller refused the task
      }
      if (child == 0) {
        pause();
        _exit(0);
      }
      children.push_back(child);
    }
    std::printf("%zu\n", children.size());
    for (const pid_t child : children) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    return 0;
  }
  if (std::strcmp(argv[1], "touch") == 0 || std::strcmp(argv[1], "hold") == 0) {
    const size_t bytes = static_cast<size_t>(n) << 20;
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    if (block == nullptr) {
      return 3;
    }
    for (size_t at = 0; at < bytes; at += 4096) {
      block[at] = 1;
    }
    if (std::strcmp(argv[1], "hold") == 0) {
      std::printf("held\n");
      std::fflush(stdout);
      for (;;) {
        pause();
      }
    }
    std::printf("touched\n");
    return 0;
  }
  if (std::strcmp(argv[1], "spin") == 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(n);
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < end) {
      spins = spins + 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.3f\n", cpu);
    return 0;
  }
  return 2;
}
