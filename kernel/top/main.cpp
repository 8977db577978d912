// SPDX-License-Identifier: MIT
// wardctl-top: per user, the limits in force, what is used of them and how
// often the kernel enforced them, live, in batch or for Prometheus.
//
//   wardctl-top [-d SECONDS] [-n N] [-s KEY] [-r] [-u TEXT] [-l]
//       the live view (keys: screen.h), until q or N refreshes
//   wardctl-top -b [--json] [-d SECONDS] [-n N] [-s KEY] [-r] [-u TEXT] [-l]
//       N refreshes (1), each after SECONDS (1), tab-separated or JSON
//   wardctl-top --prometheus [-o FILE]
//       one sample in the exposition format, to standard output or to FILE,
//       replaced whole
//   --facility reads the facility's libraries instead of the groups (the
//       simulator: limits and usage, no counters)
//
// Exit status 0; 1 when the groups cannot be read or FILE not written; 2 on
// a usage error. Messages go to standard error.
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "batch.h"
#include "exposition.h"
#include "../facility_where.h"
#include "facility_list.h"
#include "group_list.h"
#include "rows.h"
#include "sampler.h"
#include "screen.h"
#include "terminal.h"
#include "writer.h"

namespace {

using namespace kf::top;

constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: wardctl-top [-b [--json]] [-d SECONDS] [-n N] [-s KEY] [-r] [-u TEXT] [-l] [--facility]\n"
    "       wardctl-top --prometheus [-o FILE] [--facility]\n"
    "KEY: cpu memory faults user uid swap tasks hits kills throttled refused\n";

struct Options {
  bool batch = false;
  bool json = false;
  bool prometheus = false;
  bool facility = false;
  std::string output;
  double interval = 1;
  long iterations = -1;  // live: until q; batch: 1
  LiveState view;
};

// The sort keys of -s (the manual and the completion list them too).
std::optional<Key> keyNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Key> kNames[] = {
      {"cpu", Key::kCpu},     {"memory", Key::kMemory}, {"faults", Key::kFaults},
      {"user", Key::kUser},   {"uid", Key::kUid},       {"swap", Key::kSwap},
      {"tasks", Key::kTasks}, {"hits", Key::kHits},     {"kills", Key::kKills},
      {"throttled", Key::kThrottled}, {"refused", Key::kRefused}};
  for (const auto& [text, key] : kNames) {
    if (name == text) {
      return key;
    }
  }
  return {};
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
  enum { kJson = 256, kPrometheus, kFacility, kHelp };
  static const option kLong[] = {{"batch", no_argument, nullptr, 'b'},
                                 {"json", no_argument, nullptr, kJson},
                                 {"prometheus", no_argument, nullptr, kPrometheus},
                                 {"facility", no_argument, nullptr, kFacility},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"delay", required_argument, nullptr, 'd'},
                                 {"iterations", required_argument, nullptr, 'n'},
                                 {"sort", required_argument, nullptr, 's'},
                                 {"reverse", no_argument, nullptr, 'r'},
                                 {"user", required_argument, nullptr, 'u'},
                                 {"near", no_argument, nullptr, 'l'},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool sorted = false;
  for (int c; (c = ::getopt_long(argc, argv, ":bo:d:n:s:ru:lh", kLong, nullptr)) != -1;) {
    char* end = nullptr;
    switch (c) {
      case 'b': out.batch = true; break;
      case kJson: out.json = true; break;
      case kPrometheus: out.prometheus = true; break;
      case kFacility: out.facility = true; break;
      case 'o': out.output = optarg; break;
      case 'd':
        errno = 0;
        out.interval = std::strtod(optarg, &end);
        if (errno != 0 || *end != '\0' || !(out.interval >= 0.01 && out.interval <= 3600)) {
          error = "-d takes seconds from 0.01 to 3600";
          return false;
        }
        break;
      case 'n':
        errno = 0;
        out.iterations = std::strtol(optarg, &end, 10);
        if (errno != 0 || *end != '\0' || out.iterations < 1) {
          error = "-n takes a number of refreshes, 1 or more";
          return false;
        }
        break;
      case 's': {
        const std::optional<Key> key = keyNamed(optarg);
        if (!key) {
          error = std::string("unknown sort key: ") + optarg;
          return false;
        }
        out.view.sort = *key;
        sorted = true;
        break;
      }
      case 'r': out.view.reverse = true; break;
      case 'u': out.view.filter = optarg; break;
      case 'l': out.view.onlyNear = true; break;
      case 'h':
      case kHelp: error.clear(); return false;
      case ':': error = std::string(argv[optind - 1]) + " needs a value"; return false;
      default: error = std::string("unknown option: ") + argv[optind - 1]; return false;
    }
  }
  if (optind < argc) {
    error = std::string("unexpected argument: ") + argv[optind];
    return false;
  }
  if ((out.json && !out.batch) || (!out.output.empty() && !out.prometheus) ||
      (out.prometheus && out.batch)) {
    error = "--json goes with -b, -o with --prometheus, and --prometheus alone";
    return false;
  }
  // A batch lists by uid, as wardctl list does, unless told otherwise.
  if (out.batch && !sorted) {
    out.view.sort = Key::kUid;
  }
  out.view.interval = out.interval;
  return true;
}

// Where the samples come from.
class Source {
 public:
  std::string open(bool facility) {
    if (facility) {
      facility_ = std::make_unique<FacilityList>();
      return facility_->open();
    }
    auto list = openGroupList(kf::facilityWhere());
    if (!list) {
      return list.error();
    }
    groups_ = std::move(*list);
    return {};
  }

  std::string sample(Sample& out, const Want& want = {}) {
    if (facility_) {
      return facility_->sample(out);
    }
    names_.refresh();
    const int err = takeSample(*groups_, want, out);
    return err == 0 ? std::string() : std::string("cannot list the groups: ") + std::strerror(err);
  }

  const char* name() const { return facility_ ? "facility" : groups_->name(); }
  const UserNames& names() {
    names_.refresh();
    return names_;
  }

 private:
  std::unique_ptr<FacilityList> facility_;
  std::unique_ptr<GroupList> groups_;
  UserNames names_;
};

void pause(double seconds) {
  ::poll(nullptr, 0, static_cast<int>(std::lround(seconds * 1000)));
}

int prometheus(Source& source, const Options& options) {
  Sample now;
  // The exposition has no CPU in percent: no process's time is read.
  if (const std::string error = source.sample(now, Want{true, false, true}); !error.empty()) {
    std::fprintf(stderr, "wardctl-top: %s\n", error.c_str());
    return 1;
  }
  const std::vector<Row> rows = rowsOf(nullptr, now, source.names());
  now.readings.clear();
  if (options.output.empty()) {
    Writer out(STDOUT_FILENO);
    exposition(rows, out);
    return out.flush() ? 0 : 1;
  }
  if (const auto written = replaceFile(options.output, [&](Writer& out) { exposition(rows, out); });
      !written) {
    std::fprintf(stderr, "wardctl-top: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

int batch(Source& source, const Options& options) {
  Sample before;
  Sample now;
  // The first sample only starts the first interval: it needs the fault
  // counters only where they choose the rows.
  const bool faults = options.view.onlyNear || options.view.sort == Key::kFaults ||
                      options.view.sort == Key::kHits || options.view.sort == Key::kKills ||
                      options.view.sort == Key::kThrottled || options.view.sort == Key::kRefused;
  if (const std::string error = source.sample(before, Want{false, true, faults}); !error.empty()) {
    std::fprintf(stderr, "wardctl-top: %s\n", error.c_str());
    return 1;
  }
  const long count = options.iterations > 0 ? options.iterations : 1;
  for (long i = 0; i < count; ++i) {
    pause(options.interval);
    if (const std::string error = source.sample(now); !error.empty()) {
      std::fprintf(stderr, "wardctl-top: %s\n", error.c_str());
      return 1;
    }
    std::vector<Row> rows = rowsOf(&before, now, source.names());
    filterRows(rows, options.view.filter, options.view.onlyNear);
    sortRows(rows, options.view.sort, options.view.reverse);
    const double seconds = static_cast<double>(now.monotonicUsec - before.monotonicUsec) / 1e6;
    std::swap(before, now);
    now.readings.clear();
    Writer out(STDOUT_FILENO);
    if (options.json) {
      jsonText(rows, before.unixSeconds, seconds, out);
    } else {
      // Blocks of tab-separated lines are parted by an empty line.
      out << (i > 0 ? "\n" : "");
      tabText(rows, out);
    }
    if (!out.flush()) {
      return 1;
    }
  }
  return 0;
}

// The live view until q or the refreshes asked for: "" or why it ended.
// The terminal is given back before the caller reports.
std::string runLive(Source& source, const Options& options) {
  Terminal terminal;
  if (std::string error = terminal.open(); !error.empty()) {
    return error;
  }
  LiveState state = options.view;
  Sample before;
  Sample now;
  std::vector<Row> rows;
  std::string failure = source.sample(before);
  long refreshes = 0;
  bool fresh = false;  // rows hold a sample that has not been shown yet
  int64_t due = monotonicUsec() + static_cast<int64_t>(state.interval * 1e6);
  auto draw = [&] {
    const std::vector<const Row*> visible = shown(rows, state);
    const size_t near = static_cast<size_t>(std::count_if(rows.begin(), rows.end(), nearLimit));
    terminal.draw(screenLines(visible, state, terminal.size(), source.name(), rows.size(), near));
  };
  draw();
  while (failure.empty() && !state.quit) {
    const int64_t left = due - monotonicUsec();
    char key = 0;
    const int got = left > 0 ? terminal.key(static_cast<int>((left + 999) / 1000), key) : 0;
    if (got < 0) {
      break;
    }
    bool sampleNow = got == 1 && press(state, key);
    if (state.quit) {
      break;
    }
    if (sampleNow || monotonicUsec() >= due) {
      if (!(failure = source.sample(now)).empty()) {
        break;
      }
      rows = rowsOf(&before, now, source.names());
      std::swap(before, now);
      due = monotonicUsec() + static_cast<int64_t>(state.interval * 1e6);
      fresh = true;
    }
    if (fresh || got == 1 || terminal.resized()) {
      draw();
      if (fresh && options.iterations > 0 && ++refreshes >= options.iterations) {
        break;
      }
      fresh = false;
    }
  }
  return failure;
}

int live(Source& source, const Options& options) {
  const std::string failure = runLive(source, options);
  if (!failure.empty()) {
    std::fprintf(stderr, "wardctl-top: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) {
    if (!error.empty()) {
      std::fprintf(stderr, "wardctl-top: %s\n", error.c_str());
    }
    std::fputs(kUsageText, error.empty() ? stdout : stderr);
    return error.empty() ? 0 : kUsage;
  }
  Source source;
  if (const std::string failure = source.open(options.facility); !failure.empty()) {
    std::fprintf(stderr, "wardctl-top: %s\n", failure.c_str());
    return 1;
  }
  if (options.prometheus) {
    return prometheus(source, options);
  }
  return options.batch ? batch(source, options) : live(source, options);
}
