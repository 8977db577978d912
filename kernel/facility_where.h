// SPDX-License-Identifier: MIT
// Where the facility's programs look: a handle of libkiln.so.1 (kiln_init),
// the placement daemon and wardctl-top. As they are installed they look at
// the real root with the base name "ward" (facility_where.cpp)
// and read no setting that could move them: a root process that kept its
// environment (sudo with env_keep) could otherwise redirect every read and
// write. A test build links tests/kernel/test_where.cpp in its place, which
// lets a test name a stand-in tree and a base of its own.
#pragma once

#include "backend.h"

namespace kf {

Where facilityWhere();

}  // namespace kf
