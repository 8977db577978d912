// SPDX-License-Identifier: MIT
#include "sampler.h"

#include <time.h>

#include <algorithm>

namespace kf::top {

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
  for (const Member& member : members) {
    Reading reading;
    reading.uid = member.uid;
    reading.own = member.own;
    // A group that vanished since the listing is left out.
    Group group;
    if (list.open(member, group) == 0 && readGroup(group, list.layout(), want, reading) == 0) {
      out.readings.push_back(std::move(reading));
    }
  }
  std::stable_sort(out.readings.begin(), out.readings.end(),
                   [](const Reading& a, const Reading& b) { return a.uid < b.uid; });
  return 0;
}

}  // namespace kf::top
