// SPDX-License-Identifier: MIT
// Processes that switch uid without a login, for the placement daemon's test
// and benchmark (run as root):
//   placer_probe bomb UID WIDTH DEPTH
//       a session of its own; switches to UID and at once forks a tree of
//       WIDTH children per process, DEPTH levels deep, every process waiting
//       when done; prints the number of processes (leader included) once all
//       have forked, then waits to be killed
//   placer_probe load UIDS FIRST N [together]
//       N processes, as fast as they can (one after another: each is started
//       when the one before has exited; together: all started at once), each
//       switching to uid FIRST + i %
//       UIDS, forking a child that waits, and exiting; waits for the children
//       to be killed (it is their subreaper; "forked" once every one of the N
//       has exited), then prints the workload's CPU
//       seconds (these processes and every child, user and system time)
//   placer_probe leader UID
//       starts a thread, switches to UID (every thread) and ends its main
//       thread at once: the process runs on in the thread, its leader a
//       zombie; prints the thread's id first
//   placer_probe borrow UID
//       takes UID as its effective uid only (setresuid(-1, UID, -1), as a
//       root daemon does to touch a user's files), prints "borrowed", waits
//   placer_probe thread UID
//       one thread of two switches itself alone (the raw system call) to
//       UID, UID, UID; prints "switched", waits
//   placer_probe storm UID N
//       switches to UID and at once forks N children that wait; prints how
//       many forks succeeded, then waits
//   placer_probe first UIDS FIRST PER
//       UIDS * PER processes, held until all are forked, then let go at
//       once: each switches to its uid (FIRST + i % UIDS) and waits; prints
//       their pids, one a line, once every one has switched, then waits
//   placer_probe latency UIDS FIRST N GAP_US [together]
//       N processes, one every GAP_US microseconds (together: all let go at
//       once), each switching to uid FIRST + i % UIDS and staying (as a
//       pool's worker does); every 100 µs the probe reads which of them
//       are still in its own group (the groups of each not moved yet, or,
//       with more than a few on the unified hierarchy alone, one read of
//       the group's cgroup.procs), for at most 10 s after the last; prints
//       how many were moved and the time from the uid change (the
//       setresuid) to the move seen: median, 99th percentile and maximum,
//       in µs, and ends them all
//   placer_probe return UID
//       switches to UID keeping its capabilities, prints "switched"; after
//       a line on standard input becomes root again, prints "root", waits
// Nothing here waits on the daemon: placement must keep up by itself.
#include <fcntl.h>
#include <grp.h>
#include <time.h>
#include <linux/capability.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool become(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setresuid(uid, uid, uid) == 0;
}

// Every process of the tree writes one byte when its own children are
// forked; the leader counts them.
void grow(int width, int depth, int done) {
  for (int level = depth; level > 0; --level) {
    bool child = false;
    for (int i = 0; i < width; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        child = true;
        break;
      }
    }
    if (!child) {
      break;
    }
    if (level == 1) {
      break;
    }
  }
  (void)!write(done, "x", 1);
  for (;;) {
    pause();
  }
}

int bomb(uid_t uid, int width, int depth) {
  setsid();
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    return 1;
  }
  if (!become(uid)) {
    std::perror("setresuid");
    return 1;
  }
  long expected = 0;
  long level = 1;
  for (int d = 0; d < depth; ++d) {
    level *= width;
    expected += level;
  }
  const pid_t tree = fork();
  if (tree == 0) {
    close(pipefd[0]);
    grow(width, depth, pipefd[1]);
  }
  close(pipefd[1]);
  // The forked tree's root stands for the leader's first child; every
  // process of it reports once.
  long seen = 0;
  char byte;
  while (seen < expected + 1 && read(pipefd[0], &byte, 1) == 1) {
    ++seen;
  }
  std::printf("%ld\n", seen + 1);
  std::fflush(stdout);
  for (;;) {
    pause();
  }
}

void* waitForever(void*) {
  std::printf("%ld\n", static_cast<long>(syscall(SYS_gettid)));
  std::fflush(stdout);
  for (;;) {
    pause();
  }
}

int leader(uid_t uid) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, waitForever, nullptr) != 0) {
    return 1;
  }
  usleep(100000);  // the thread's id is out
  if (!become(uid)) {
    std::perror("setresuid");
    return 1;
  }
  syscall(SYS_exit, 0);  // this thread only; exit() would end the process
  return 1;
}

[[noreturn]] void waitForKill() {
  for (;;) {
    pause();
  }
}

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int borrow(uid_t uid) {
  if (setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
    std::perror("setresuid");
    return 1;
  }
  say("borrowed");
  waitForKill();
}

void* switchSelf(void* arg) {
  const auto uid = static_cast<uid_t>(reinterpret_cast<uintptr_t>(arg));
  // The system call alone changes the calling thread; glibc's setresuid
  // would change every thread.
  if (syscall(SYS_setresuid, uid, uid, uid) != 0) {
    std::perror("setresuid");
    _exit(1);
  }
  say("switched");
  waitForKill();
}

int thread(uid_t uid) {
  pthread_t other;
  if (pthread_create(&other, nullptr, switchSelf, reinterpret_cast<void*>(uintptr_t{uid})) != 0) {
    return 1;
  }
  waitForKill();
}

int storm(uid_t uid, int n) {
  if (!become(uid)) {
    std::perror("setresuid");
    return 1;
  }
  int started = 0;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      waitForKill();
    }
    started += pid > 0 ? 1 : 0;
  }
  std::printf("%d\n", started);
  std::fflush(stdout);
  waitForKill();
}

int first(unsigned uids, uid_t base, int per) {
  int hold[2];
  int done[2];
  if (pipe(hold) != 0 || pipe(done) != 0) {
    return 1;
  }
  const int n = static_cast<int>(uids) * per;
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(hold[1]);
      char byte;
      (void)!read(hold[0], &byte, 1);  // until the parent closes it
      const bool ok = become(base + static_cast<uid_t>(i) % uids);
      (void)!write(done[1], ok ? "y" : "n", 1);
      waitForKill();
    }
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    pids.push_back(pid);
  }
  close(hold[0]);
  close(hold[1]);
  for (int seen = 0; seen < n; ++seen) {
    char byte = 'n';
    if (read(done[0], &byte, 1) != 1 || byte != 'y') {
      std::fprintf(stderr, "a process could not switch\n");
      return 1;
    }
  }
  for (const pid_t pid : pids) {
    std::printf("%d\n", static_cast<int>(pid));
  }
  std::fflush(stdout);
  waitForKill();
}

int backToRoot(uid_t uid) {
  if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 || setresuid(uid, uid, uid) != 0) {
    std::perror("setresuid");
    return 1;
  }
  say("switched");
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    return 1;
  }
  // The permitted set was kept; CAP_SETUID made effective again lets it
  // take root back.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    return 1;
  }
  data[0].effective = data[0].permitted;
  if (syscall(SYS_capset, &header, data) != 0 || setresuid(0, 0, 0) != 0) {
    std::perror("back to root");
    return 1;
  }
  say("root");
  waitForKill();
}

uint64_t nowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

std::string groupsOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/cgroup", static_cast<int>(pid));
  char buffer[4096];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? read(fd, buffer, sizeof buffer) : -1;
  if (fd >= 0) {
    close(fd);
  }
  return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

struct Switched {
  pid_t pid;
  uint64_t at;  // µs, CLOCK_MONOTONIC, right before the uid change
};

// The pids listed in a cgroup.procs, sorted; false when it cannot be read.
bool membersOf(int dir, std::vector<pid_t>& pids) {
  pids.clear();
  const int fd = openat(dir, "cgroup.procs", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::string text;
  char buffer[16384];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, size_t(got));
  }
  close(fd);
  if (got < 0) {
    return false;
  }
  long pid = 0;
  for (const char c : text) {
    if (c == '\n') {
      pids.push_back(pid_t(pid));
      pid = 0;
    } else {
      pid = pid * 10 + (c - '0');
    }
  }
  std::sort(pids.begin(), pids.end());
  return true;
}

// The probe's own group on the unified hierarchy, opened, when that is the
// only hierarchy ("0::PATH" alone in /proc/self/cgroup); else -1.
int openHome(const std::string& home) {
  if (!home.starts_with("0::/") || home.find('\n') != home.size() - 1) {
    return -1;
  }
  const std::string path = "/sys/fs/cgroup" + home.substr(3, home.size() - 4);
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The probe watches the children, one process for all of them, so that the
// watching costs the same whatever daemon moves them. Every 100 µs it looks
// which are still in its group: the groups of each child not moved yet
// while they are few; with more, on the unified hierarchy alone, one read
// of the group's cgroup.procs, whatever the number still to be moved (a read
// of /proc/PID/cgroup for each of 300 would take much of a CPU under
// emulation, away from the daemon being measured).
int latency(unsigned uids, uid_t base, int n, long gapUs, bool together) {
  setpgid(0, 0);  // a group of its own, ended with one kill
  int hold[2];
  int report[2];
  if (pipe(hold) != 0 || pipe2(report, O_NONBLOCK) != 0) {
    return 1;
  }
  const std::string home = groupsOf(getpid());
  const int homeDir = openHome(home);
  std::vector<Switched> pending;
  std::vector<int64_t> times;
  std::vector<pid_t> members;
  const auto sweep = [&] {
    Switched s;
    while (read(report[0], &s, sizeof s) == sizeof s) {
      pending.push_back(s);
    }
    // A few are cheaper to read one by one than the list of all.
    const bool listed = pending.size() > 4 && homeDir >= 0 && membersOf(homeDir, members);
    for (size_t i = 0; i < pending.size();) {
      const bool moved = listed ? !std::binary_search(members.begin(), members.end(), pending[i].pid)
                                : groupsOf(pending[i].pid) != home;
      if (moved) {
        times.push_back(int64_t(nowUs() - pending[i].at));
        pending[i] = pending.back();
        pending.pop_back();
      } else {
        ++i;
      }
    }
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  };
  uint64_t last = nowUs();
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      close(hold[1]);
      close(report[0]);
      if (together) {
        char byte;
        (void)!read(hold[0], &byte, 1);
      }
      const uid_t uid = base + static_cast<uid_t>(i) % uids;
      if (setgroups(0, nullptr) != 0) {
        _exit(1);
      }
      Switched s{getpid(), nowUs()};
      if (setresuid(uid, uid, uid) != 0) {
        _exit(1);
      }
      (void)!write(report[1], &s, sizeof s);
      waitForKill();
    }
    last = nowUs();
    while (!together && nowUs() < last + uint64_t(gapUs)) {
      sweep();
    }
  }
  close(hold[0]);
  close(hold[1]);  // lets them go
  last = nowUs();
  while (int(times.size()) < n && nowUs() < last + 10000000) {
    sweep();
  }
  const int moved = int(times.size());
  signal(SIGTERM, SIG_IGN);
  kill(0, SIGTERM);
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double p) -> long long {
    if (times.empty()) {
      return -1;
    }
    const size_t rank = static_cast<size_t>(p * double(times.size()) + 0.999999);
    return times[std::min(times.size(), std::max<size_t>(rank, 1)) - 1];
  };
  std::printf("moved %d of %d median-us %lld p99-us %lld max-us %lld\n", moved, n, at(0.5), at(0.99),
              times.empty() ? -1LL : static_cast<long long>(times.back()));
  return 0;
}

int load(unsigned uids, uid_t first, int n, bool together) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t* parents = static_cast<pid_t*>(std::calloc(static_cast<size_t>(n), sizeof(pid_t)));
  if (parents == nullptr) {
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      if (!become(first + static_cast<uid_t>(i) % uids)) {
        _exit(1);
      }
      if (fork() == 0) {
        for (;;) {
          pause();
        }
      }
      _exit(0);
    }
    parents[i] = pid;
    if (!together) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      parents[i] = 0;
    }
  }
  for (int i = 0; i < n; ++i) {
    int status;
    while (parents[i] != 0 && waitpid(parents[i], &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::free(parents);
  std::printf("forked\n");
  std::fflush(stdout);
  // The children that exited, then (after the caller killed them) every
  // grandchild, which became ours when its parent exited.
  int status;
  while (wait(&status) > 0 || errno == EINTR) {
  }
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  std::printf("%.3f\n", secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) +
                            secs(children.ru_stime));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "bomb") == 0) {
    return bomb(static_cast<uid_t>(std::atol(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "load") == 0) {
    return load(static_cast<unsigned>(std::atol(argv[2])), static_cast<uid_t>(std::atol(argv[3])),
                std::atoi(argv[4]), argc == 6 && std::strcmp(argv[5], "together") == 0);
  }
  const auto uidArg = [&](int i) { return static_cast<uid_t>(std::atol(argv[i])); };
  if (argc == 3 && std::strcmp(argv[1], "leader") == 0) {
    return leader(uidArg(2));
  }
  if (argc == 3 && std::strcmp(argv[1], "borrow") == 0) {
    return borrow(uidArg(2));
  }
  if (argc == 3 && std::strcmp(argv[1], "thread") == 0) {
    return thread(uidArg(2));
  }
  if (argc == 4 && std::strcmp(argv[1], "storm") == 0) {
    return storm(uidArg(2), std::atoi(argv[3]));
  }
  if (argc == 5 && std::strcmp(argv[1], "first") == 0) {
    return first(static_cast<unsigned>(std::atol(argv[2])), uidArg(3), std::atoi(argv[4]));
  }
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "latency") == 0) {
    return latency(static_cast<unsigned>(std::atol(argv[2])), uidArg(3), std::atoi(argv[4]),
                   std::atol(argv[5]), argc == 7 && std::strcmp(argv[6], "together") == 0);
  }
  if (argc == 3 && std::strcmp(argv[1], "return") == 0) {
    return backToRoot(uidArg(2));
  }
  std::fprintf(stderr,
               "usage: placer_probe bomb UID WIDTH DEPTH | load UIDS FIRST N [together] | leader UID |\n"
               "       borrow UID | thread UID | storm UID N | first UIDS FIRST PER | return UID |\n"
               "       latency UIDS FIRST N GAP_US [together]\n");
  return 2;
}
