// SPDX-License-Identifier: MIT
// wardctl-placer: the kernel facility's placement daemon and its report.
//
//   wardctl-placer [--first-uid N] [--last-uid N] [--stats]
//       follows the kernel's process events and puts every process of a user
//       into that user's container, until SIGTERM or SIGINT; SIGHUP rescans
//       /proc, SIGUSR1 writes the counters to standard error (so does the
//       end, with --stats)
//   wardctl-placer --report [--first-uid N] [--last-uid N]
//       per uid, the processes outside its container; exit status 1 when one
//       of a user with a container (of its own, or container 0) is among them
//
// The users are the uids from the first to the last user uid, set in
// /etc/wardctl/placer (lines "first-uid N" and "last-uid N", '#' starts a
// comment; 1000 and 60000 when the file or a line is missing) and overridden
// by the options. The group base name is the facility's ("ward"); a test
// build reads the test's own from WARD_KERNEL_TEST_BASE, as the facility's
// libraries do.
// --receive-buffer BYTES gives the event socket a smaller queue than its 32
// MiB, for the test of lost events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "../backend.h"
#include "../errors.h"
#include "../text.h"
#include "../tree.h"
#include "connector.h"
#include "placer.h"
#include "report.h"

namespace {

constexpr const char* kSettingsFile = "/etc/wardctl/placer";
constexpr int kUsage = 2;
// The pause after a run of events, in ns: well within the time a move may
// take, and long enough to gather the next events of the same processes.
constexpr long kCoalesceNs = 200000;

const char* describe(int code) {
  const char* own = kf::ownErrorText(code);
  return own != nullptr ? own : std::strerror(code);
}

bool parseUid(std::string_view text, uint32_t& out) {
  int64_t value = 0;
  if (!kf::parseInt(text, value) || value < 1 || value > 4294967294) {
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

// The settings file decides whose processes are moved, so it must be root's
// and writable by nobody else, like /etc/wardctl/kernel-tree.
bool readSettings(kf::placer::Range& range, std::string& error) {
  kf::Fd file(::open(kSettingsFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      return true;
    }
    error = std::string(kSettingsFile) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    error = std::string(kSettingsFile) + ": must be a regular file of root's that only root may write";
    return false;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = std::string(kSettingsFile) + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  int number = 0;
  for (std::string_view line : kf::words(text, '\n')) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::vector<std::string_view> fields;
    for (std::string_view word : kf::words(line)) {
      for (std::string_view part : kf::words(word, '\t')) {
        fields.push_back(part);
      }
    }
    if (fields.empty()) {
      continue;
    }
    uint32_t value = 0;
    if (fields.size() != 2 || !parseUid(fields[1], value) ||
        (fields[0] != "first-uid" && fields[0] != "last-uid")) {
      error = std::string(kSettingsFile) + ": line " + std::to_string(number) +
              ": expected \"first-uid N\" or \"last-uid N\" with N from 1 to 4294967294";
      return false;
    }
    (fields[0] == "first-uid" ? range.first : range.last) = value;
  }
  return true;
}

int usage() {
  std::fputs("usage: wardctl-placer [--first-uid N] [--last-uid N] [--stats]\n"
             "       wardctl-placer --report [--first-uid N] [--last-uid N]\n",
             stderr);
  return kUsage;
}

int openFacility(std::unique_ptr<kf::Backend>& backend) {
  kf::Where where;
#ifdef WARD_KERNEL_TEST_SETTINGS
  if (const char* base = ::secure_getenv("WARD_KERNEL_TEST_BASE"); base != nullptr && *base) {
    where.base = base;
  }
#endif
  return kf::openBackend(where, backend);
}

int runReport(const kf::placer::Range& range) {
  std::unique_ptr<kf::Backend> backend;
  if (const int err = openFacility(backend); err != 0) {
    std::fprintf(stderr, "wardctl-placer: cannot open the kernel facility: %s\n", describe(err));
    return kUsage;
  }
  std::string out;
  bool limited = false;
  if (const int err = kf::placer::report(*backend, range, out, limited); err != 0) {
    std::fprintf(stderr, "wardctl-placer: cannot tell where processes run: %s\n", describe(err));
    return kUsage;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    return kUsage;
  }
  return limited ? 1 : 0;
}

uint64_t seconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

int runDaemon(const kf::placer::Range& range, bool stats, int buffer) {
  ::openlog("wardctl-placer", LOG_PID, LOG_AUTHPRIV);
  auto fatal = [](const char* what, int err) {
    ::syslog(LOG_AUTHPRIV | LOG_ERR, "%s: %s", what, describe(err));
    std::fprintf(stderr, "wardctl-placer: %s: %s\n", what, describe(err));
    return 1;
  };
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    sigaddset(&signals, s);
  }
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return fatal("cannot block signals", errno);
  }
  kf::Fd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signalFd.valid()) {
    return fatal("cannot read signals", errno);
  }
  std::unique_ptr<kf::Backend> backend;
  if (const int err = openFacility(backend); err != 0) {
    return fatal("cannot open the kernel facility", err);
  }
  // Subscribed before the first scan, so that nothing falls between them.
  kf::placer::Connector connector;
  if (const int err = connector.open(buffer); err != 0) {
    return fatal("cannot follow the kernel's process events", err);
  }
  kf::placer::Placer placer(*backend, range);
  placer.rescan();
  ::syslog(LOG_AUTHPRIV | LOG_INFO, "placing the processes of uids %u to %u", range.first, range.last);
  std::printf("ready: placing the processes of uids %u to %u\n", range.first, range.last);
  std::fflush(stdout);

  std::vector<kf::placer::Event> events;
  events.reserve(2048);
  uint64_t warned = 0;
  pollfd waits[2] = {{connector.fd(), POLLIN, 0}, {signalFd.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fatal("cannot wait for events", errno);
    }
    if (waits[0].revents != 0) {
      events.clear();
      const int err = connector.receive(events);
      placer.handleRun(events);
      if (err == ENOBUFS || placer.lostTrack()) {
        // Events were lost: what they would have moved is found in /proc.
        if (const uint64_t now = seconds(); warned == 0 || now >= warned + 60) {
          ::syslog(LOG_AUTHPRIV | LOG_WARNING,
                   "process events were lost (too many at once); rescanning /proc");
          warned = now == 0 ? 1 : now;
        }
        placer.rescan();
      } else if (err != 0) {
        return fatal("cannot read the kernel's process events", err);
      }
      // Events come in runs (a fork, its uid change, its child's fork):
      // a moment's pause after one lets the rest of the run queue up, so
      // that one wake-up serves several and idle costs nothing.
      if (!events.empty()) {
        const timespec pause{0, kCoalesceNs};
        ::nanosleep(&pause, nullptr);
      }
    }
    if (waits[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
          placer.rescan();
        } else if (info.ssi_signo == SIGUSR1) {
          placer.printStats(stderr);
        } else {
          if (stats) {
            placer.printStats(stderr);
          }
          return 0;
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kf::placer::Range range;
    std::string error;
    if (!readSettings(range, error)) {
      std::fprintf(stderr, "wardctl-placer: %s\n", error.c_str());
      return kUsage;
    }
    bool reportMode = false;
    bool stats = false;
    int buffer = kf::placer::Connector::kReceiveBuffer;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--report") {
        reportMode = true;
      } else if (arg == "--stats") {
        stats = true;
      } else if (arg == "--receive-buffer" && i + 1 < argc) {
        int64_t bytes = 0;
        if (!kf::parseInt(argv[++i], bytes) || bytes < 1024 || bytes > (int64_t{1} << 30)) {
          std::fprintf(stderr, "wardctl-placer: --receive-buffer takes 1024 to 1073741824 bytes\n");
          return kUsage;
        }
        buffer = static_cast<int>(bytes);
      } else if ((arg == "--first-uid" || arg == "--last-uid") && i + 1 < argc) {
        if (!parseUid(argv[++i], arg == "--first-uid" ? range.first : range.last)) {
          std::fprintf(stderr, "wardctl-placer: %s takes a uid from 1 to 4294967294\n", argv[i - 1]);
          return kUsage;
        }
      } else {
        return usage();
      }
    }
    if (range.first > range.last) {
      std::fprintf(stderr, "wardctl-placer: the first user uid %u lies above the last, %u\n",
                   range.first, range.last);
      return kUsage;
    }
    return reportMode ? runReport(range) : runDaemon(range, stats, buffer);
  } catch (const std::bad_alloc&) {
    std::fputs("wardctl-placer: out of memory\n", stderr);
    return kUsage;
  }
}
