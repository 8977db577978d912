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
// Nothing here waits on the daemon: placement must keep up by itself.
#include <grp.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  if (argc == 3 && std::strcmp(argv[1], "leader") == 0) {
    return leader(static_cast<uid_t>(std::atol(argv[2])));
  }
  std::fprintf(stderr,
               "usage: placer_probe bomb UID WIDTH DEPTH | load UIDS FIRST N [together] | leader UID\n");
  return 2;
}
