// SPDX-License-Identifier: MIT
// One sample of every group a list holds, at one moment.
#pragma once

#include <string>

#include "group_list.h"
#include "rows.h"

namespace kf::top {

// Reads every member of list, skipping a group that vanished meanwhile.
// An error only when the list itself cannot be read.
int takeSample(GroupList& list, const Want& want, Sample& out);

// CLOCK_MONOTONIC in microseconds.
int64_t monotonicUsec();

}  // namespace kf::top
