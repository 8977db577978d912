// SPDX-License-Identifier: MIT
// The groups' files as wardctl-top reads them: read only, each in one
// read(2) where its text fits (the kernel hands a control file's text over
// whole when the buffer holds it), which spares a second call per file on
// every group of every refresh.
#pragma once

#include <memory>

#include "../cgroup/limit_files.h"

namespace kf::top {

std::unique_ptr<ControlFiles> groupFiles();

// Opens the group name below parent as a path only (O_PATH): its files are
// opened below it, and the kernel need not open the directory itself.
int openGroup(int parent, const char* name, Fd& out);

}  // namespace kf::top
