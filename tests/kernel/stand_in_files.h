// SPDX-License-Identifier: MIT
// The control files of a stand-in tree of plain files, which a test build of
// the kernel facility's libraries works on where a test names a root of its
// own (WARD_KERNEL_TEST_ROOT): the behaviour table runs the control-group
// back end on such trees, v1 and v2, without touching the machine's groups.
// Only test builds link it; the libraries that are installed hold none of it.
#pragma once

#include <memory>

#include "kernel/cgroup/limit_files.h"

namespace kf {

std::unique_ptr<ControlFiles> standInFiles();

}  // namespace kf
