// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>

namespace kf::top {

namespace {

// A sample of ten thousand groups opens and reads some 150,000 control
// files, and nearly all of its time is the kernel's work for each file
// (looking its name up, opening and releasing it), which no way of asking
// makes smaller. Groups are independent of each other, so a large list is
// read by a few threads side by side, each a run of its own: the sample
// takes a fraction of the time, for the same work. A small list is not
// worth a thread, and a busy host is left most of its processors.
constexpr size_t kGroupsPerWorker = 1024;
constexpr size_t kMostWorkers = 4;

size_t workersFor(size_t groups) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const size_t cpus =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::clamp<size_t>(std::min(groups / kGroupsPerWorker, cpus), 1, kMostWorkers);
}

// Reads each member of run into out, in order, leaving out a group that
// vanished since the listing.
void readRun(const GroupList& list, std::span<const Member> run, const Want& want,
             std::vector<Reading>& out) {
  out.reserve(run.size());
  for (const Member& member : run) {
    Reading reading;
    reading.uid = member.uid;
    reading.own = member.own;
    Group group;
    if (list.open(member, group) == 0 && readGroup(group, list.layout(), want, reading) == 0) {
      out.push_back(std::move(reading));
    }
  }
}

}  // namespace

int64_t monotonicUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

int takeSample(GroupList& list, const Want& want, Sample& out) {
  std::vector<Member> members;
  if (const int err = list.members(members); err != 0) {
    return err;
  }
  out.readings.clear();
  out.readings.reserve(members.size() + 1);
  out.monotonicUsec = monotonicUsec();
  out.unixSeconds = ::time(nullptr);
  list.groupless(out.readings);

  const size_t workers = workersFor(members.size());
  const size_t each = (members.size() + workers - 1) / workers;
  const auto runOf = [&](size_t w) {
    const size_t begin = std::min(w * each, members.size());
    return std::span<const Member>(members).subspan(begin, std::min(each, members.size() - begin));
  };
  // Run 0 is this thread's; a thread that cannot be started leaves its run
  // to this thread too.
  std::vector<std::vector<Reading>> runs(workers);
  std::vector<std::thread> threads;
  std::vector<size_t> here{0};
  for (size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(readRun, std::cref(list), runOf(w), std::cref(want), std::ref(runs[w]));
    } catch (const std::system_error&) {
      here.push_back(w);
    }
  }
  for (const size_t w : here) {
    readRun(list, runOf(w), want, runs[w]);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::vector<Reading>& run : runs) {
    std::move(run.begin(), run.end(), std::back_inserter(out.readings));
  }
  std::stable_sort(out.readings.begin(), out.readings.end(),
                   [](const Reading& a, const Reading& b) { return a.uid < b.uid; });
  return 0;
}

}  // namespace kf::top
