// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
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

// A run of the members and the places of their readings: where a group
// vanished since the listing, its place is marked not kept.
struct Run {
  std::span<const Member> members;
  std::span<Reading> readings;
  std::span<uint8_t> kept;
};

void readRun(const GroupList& list, const Run& run, const Want& want) {
  const unsigned hierarchies = hierarchiesFor(want, list.layout());
  for (size_t i = 0; i < run.members.size(); ++i) {
    const Member& member = run.members[i];
    Reading& reading = run.readings[i];
    reading.uid = member.uid;
    reading.own = member.own;
    Group group;
    run.kept[i] = list.open(member, hierarchies, group) == 0 &&
                  readGroup(group, list.layout(), want, reading) == 0;
  }
}

// A worker reads with a descriptor table of its own, a copy of the
// process's (the hierarchies' directories and /proc are in it). Threads that
// share one table take its lock for every descriptor opened and closed, and
// the kernel counts a reference on a shared table's file for every call that
// names a descriptor: four threads opening files below the same directories
// spent their time waiting on each other. Without a table of its own the
// worker reads all the same. (A thread sanitizer takes a descriptor number
// for one file in every thread, and so reports one number opened in two
// tables as a race.)
void work(const GroupList& list, const Run& run, const Want& want) {
  ::unshare(CLONE_FILES);
  readRun(list, run, want);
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

  // Each reading is made in its place in out, and those of groups that
  // vanished are taken out afterwards: ten thousand readings are not held
  // twice.
  const size_t first = out.readings.size();
  out.readings.resize(first + members.size());
  std::vector<uint8_t> kept(members.size());
  const size_t workers = workersFor(members.size());
  const size_t each = (members.size() + workers - 1) / workers;
  const auto runOf = [&](size_t w) {
    const size_t begin = std::min(w * each, members.size());
    const size_t size = std::min(each, members.size() - begin);
    return Run{std::span<const Member>(members).subspan(begin, size),
               std::span(out.readings).subspan(first + begin, size),
               std::span(kept).subspan(begin, size)};
  };
  procDir();  // opened before a worker copies the table
  // Run 0 is this thread's; a thread that cannot be started leaves its run
  // to this thread too.
  std::vector<std::thread> threads;
  std::vector<size_t> here{0};
  for (size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work, std::cref(list), runOf(w), std::cref(want));
    } catch (const std::system_error&) {
      here.push_back(w);
    }
  }
  for (const size_t w : here) {
    readRun(list, runOf(w), want);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  size_t to = first;
  for (size_t i = 0; i < members.size(); ++i) {
    if (kept[i] != 0) {
      if (to != first + i) {
        out.readings[to] = std::move(out.readings[first + i]);
      }
      ++to;
    }
  }
  out.readings.resize(to);
  std::stable_sort(out.readings.begin(), out.readings.end(),
                   [](const Reading& a, const Reading& b) { return a.uid < b.uid; });
  return 0;
}

}  // namespace kf::top
