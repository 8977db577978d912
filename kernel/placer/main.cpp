// SPDX-License-Identifier: MIT
// wardctl-placer: the kernel facility's placement daemon and its report.
//
//   wardctl-placer [--first-uid N] [--last-uid N] [--stats] [--no-favordynmods]
//       follows the kernel's process events and puts every process of a user
//       into that user's container, until SIGTERM or SIGINT; SIGHUP reads
//       the settings again and rescans /proc, SIGUSR1 writes the counters to
//       standard error (so does the end, with --stats); on a host run by
//       systemd it turns on favordynmods of /sys/fs/cgroup first, unless told
//       not to (dynmods.h)
//   wardctl-placer --report [--first-uid N] [--last-uid N]
//       per uid, the processes outside its container; exit status 1 when one
//       that escaped is of a user with a container (of its own, or container
//       0), 2 on an error (a settings file that cannot be taken among them)
//
// The users are the uids from the first to the last user uid, set in
// /etc/wardctl/placer (settings.h; 1000 and 60000 when the file or a line
// is missing) and overridden by the options. A settings file that cannot be
// taken never stops the daemon: it logs why once and places the range it
// had (the built-in one at its start) until a reload finds the file good.
// The group base name is the facility's ("ward"); a test build reads the
// test's own from WARD_KERNEL_TEST_BASE, as the facility's libraries do.
// --receive-buffer BYTES gives the event socket a smaller queue than its 32
// MiB, for the test of lost events.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "../facility_where.h"
#include "../text.h"
#include "../tree.h"
#include "connector.h"
#include "dynmods.h"
#include "placer.h"
#include "report.h"
#include "settings.h"

namespace {

using kf::placer::Range;

constexpr int kUsage = 2;
// The pause after a run of events that held a process to look at, in ns:
// well within the time a move may take, and long enough to gather the next
// events of the same processes.
constexpr long kCoalesceNs = 200000;
// The daemon's nice value, where it was started at the default one.
constexpr int kNice = -10;

std::string describe(int code) {
  const char* own = kf::ownErrorText(code);
  return own != nullptr ? own : std::strerror(code);
}

int usage() {
  std::fputs("usage: wardctl-placer [--first-uid N] [--last-uid N] [--stats] [--no-favordynmods]\n"
             "       wardctl-placer --report [--first-uid N] [--last-uid N]\n",
             stderr);
  return kUsage;
}

int openFacility(std::unique_ptr<kf::Backend>& backend) {
  return kf::openBackend(kf::facilityWhere(), backend);
}

int runReport(const Range& range, const std::string& settingsError) {
  std::unique_ptr<kf::Backend> backend;
  if (const int err = openFacility(backend); err != 0) {
    std::fprintf(stderr, "wardctl-placer: cannot open the kernel facility: %s\n",
                 describe(err).c_str());
    return kUsage;
  }
  std::string out;
  bool limited = false;
  if (const int err = kf::placer::report(*backend, range, out, limited); err != 0) {
    std::fprintf(stderr, "wardctl-placer: cannot tell where processes run: %s\n",
                 describe(err).c_str());
    return kUsage;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    return kUsage;
  }
  if (!settingsError.empty()) {
    std::fprintf(stderr,
                 "wardctl-placer: %s; the report and a daemon started now cover uids %u to %u\n",
                 settingsError.c_str(), range.first, range.last);
    return kUsage;
  }
  return limited ? 1 : 0;
}

uint64_t nowNs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The daemon's range, read again at each reload.
class RangeKeeper {
 public:
  RangeKeeper(const kf::placer::Overrides& overrides) : overrides_(overrides) {}
  // The range to place; a settings file that cannot be taken is logged
  // (each fault once in a row) and the last good file range kept.
  Range read() {
    Range range;
    std::string error;
    if (kf::placer::resolveRange(overrides_, good_, range, error)) {
      kf::placer::Overrides none;
      kf::placer::resolveRange(none, kf::placer::Range{}, good_, error);
      logged_.clear();
    } else if (error != logged_) {
      ::syslog(LOG_AUTHPRIV | LOG_ERR, "%s; placing uids %u to %u until it is fixed", error.c_str(),
               range.first, range.last);
      std::fprintf(stderr, "wardctl-placer: %s; placing uids %u to %u until it is fixed\n",
                   error.c_str(), range.first, range.last);
      logged_ = error;
    }
    return range;
  }

 private:
  kf::placer::Overrides overrides_;
  Range good_;  // the file's last good range: the built-in one until one is read
  std::string logged_;
};

int runDaemon(RangeKeeper& keeper, bool stats, int buffer, bool favor) {
  ::openlog("wardctl-placer", LOG_PID, LOG_AUTHPRIV);
  // Ahead of the processes it places: woken by a uid change, it should run
  // before the user's process forks on, also among a user's storm of
  // processes. Started at another nice value (the unit's Nice=), it keeps
  // that one.
  errno = 0;
  if (::getpriority(PRIO_PROCESS, 0) == 0 && errno == 0) {
    ::setpriority(PRIO_PROCESS, 0, kNice);
  }
  auto fatal = [](const char* what, int err) {
    ::syslog(LOG_AUTHPRIV | LOG_ERR, "%s: %s", what, describe(err).c_str());
    std::fprintf(stderr, "wardctl-placer: %s: %s\n", what, describe(err).c_str());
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
  Range range = keeper.read();
  std::unique_ptr<kf::Backend> backend;
  if (const int err = openFacility(backend); err != 0) {
    return fatal("cannot open the kernel facility", err);
  }
  // Where systemd runs the host the moves go into its unified hierarchy,
  // whose fork lock would make each move after a quiet moment wait for an
  // RCU grace period (dynmods.h). The control-group back end leaves the
  // hierarchies as their owner mounted them.
  if (favor && kf::probeHost(kf::Where{}).userSlices()) {
    std::string note;
    if (const int err = kf::placer::favorDynMods("/sys/fs/cgroup", note); err != 0) {
      ::syslog(LOG_AUTHPRIV | LOG_WARNING,
               "cannot turn on favordynmods of /sys/fs/cgroup (%s): a move after a quiet moment "
               "waits for the kernel's fork lock",
               std::strerror(err));
    } else if (!note.empty()) {
      ::syslog(LOG_AUTHPRIV | LOG_INFO, "%s, so that moves do not wait for the kernel's fork lock",
               note.c_str());
    }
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
  // The back end's connection to a manager that sends it messages unasked
  // (systemd's), read and dropped as they come so they never pile up.
  const int pending = backend->pendingFd();
  if (pending >= 0) {
    backend->drain(true);  // from now on, starting a scope does not hold the daemon
  }
  pollfd waits[3] = {{connector.fd(), POLLIN, 0}, {signalFd.get(), POLLIN, 0}, {pending, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (const uint64_t due = placer.nextDue(); due != 0) {
      const uint64_t now = nowNs();
      timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now) / 1000000 + 1, 60000));
    }
    const int ready = ::poll(waits, pending >= 0 ? 3 : 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fatal("cannot wait for events", errno);
    }
    bool looked = false;
    if (waits[0].revents != 0) {
      events.clear();
      const int err = connector.receive(events);
      looked = placer.handleRun(events);
      if (err == ENOBUFS || placer.lostTrack()) {
        // Events were lost: what they would have moved is found in /proc.
        if (const uint64_t now = nowNs() / 1000000000u; warned == 0 || now >= warned + 60) {
          ::syslog(LOG_AUTHPRIV | LOG_WARNING,
                   "process events were lost (too many at once); rescanning /proc");
          warned = now == 0 ? 1 : now;
        }
        placer.rescan();
      } else if (err != 0) {
        return fatal("cannot read the kernel's process events", err);
      }
      // Events come in runs (a fork, its uid change, its child's fork):
      // a moment's pause after one that held a user's process lets the
      // rest of its run queue up, so that one wake-up serves several. A run
      // of others' events (the host's own forks and execs, a fork before a
      // uid change) is no reason to wait: the uid change that may follow
      // is handled as it comes.
      if (looked) {
        const timespec pause{0, kCoalesceNs};
        ::nanosleep(&pause, nullptr);
      }
    }
    if (const uint64_t due = placer.nextDue(); due != 0 && nowNs() >= due) {
      placer.due(nowNs());
    }
    if (waits[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
          range = keeper.read();
          if (range.first != placer.range().first || range.last != placer.range().last) {
            ::syslog(LOG_AUTHPRIV | LOG_INFO, "placing the processes of uids %u to %u", range.first,
                     range.last);
            placer.setRange(range);
          }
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
    // Last before the wait: what the connection brought, and what the back
    // end took in while it talked with its manager during this round (a
    // scope's start), which the wait would not wake for.
    if (pending >= 0 && backend->drain(waits[2].revents != 0 || ready == 0) > 0) {
      placer.lookAgain();  // moves that waited for a scope failed
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kf::placer::Overrides overrides;
    bool reportMode = false;
    bool stats = false;
    bool favor = true;
    int buffer = kf::placer::Connector::kReceiveBuffer;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--report") {
        reportMode = true;
      } else if (arg == "--stats") {
        stats = true;
      } else if (arg == "--no-favordynmods") {
        favor = false;
      } else if (arg == "--receive-buffer" && i + 1 < argc) {
        int64_t bytes = 0;
        if (!kf::parseInt(argv[++i], bytes) || bytes < 1024 || bytes > (int64_t{1} << 30)) {
          std::fprintf(stderr, "wardctl-placer: --receive-buffer takes 1024 to 1073741824 bytes\n");
          return kUsage;
        }
        buffer = static_cast<int>(bytes);
      } else if ((arg == "--first-uid" || arg == "--last-uid") && i + 1 < argc) {
        const bool first = arg == "--first-uid";
        if (!kf::placer::parseUid(argv[++i], first ? overrides.range.first : overrides.range.last)) {
          std::fprintf(stderr, "wardctl-placer: %s takes a uid from 1 to 4294967294\n", argv[i - 1]);
          return kUsage;
        }
        (first ? overrides.hasFirst : overrides.hasLast) = true;
      } else {
        return usage();
      }
    }
    if (::geteuid() != 0) {
      std::fprintf(stderr, "wardctl-placer: %s needs root: it reads every process's groups and "
                           "moves processes between them\n",
                   reportMode ? "--report" : "the daemon");
      return kUsage;
    }
    Range range;
    std::string error;
    const bool good = kf::placer::resolveRange(overrides, Range{}, range, error);
    // A range the options made (with the file's other end) must hold users
    // only; the file's own faults are told, not fatal.
    if (std::string wrong;
        (overrides.hasFirst || overrides.hasLast) && !kf::placer::checkRange(range, wrong)) {
      std::fprintf(stderr, "wardctl-placer: %s\n", wrong.c_str());
      return kUsage;
    }
    if (reportMode) {
      return runReport(range, good ? std::string() : error);
    }
    RangeKeeper keeper(overrides);
    return runDaemon(keeper, stats, buffer, favor);
  } catch (const std::bad_alloc&) {
    std::fputs("wardctl-placer: out of memory\n", stderr);
    return kUsage;
  }
}
