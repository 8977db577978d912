// SPDX-License-Identifier: MIT
// The kernel facility's own error codes, beside the kernel's errno values that
// it passes on unchanged. They lie above every errno value, so that a code
// tells by itself which kind it is; kiln_init leaves them in errno.
#pragma once

namespace kf {

enum : int {
  kErrNoCpu = 0x10001,      // no hierarchy with the cpu controller
  kErrNoMemory = 0x10002,   // no hierarchy with the memory controller
  kErrNoPids = 0x10003,     // no hierarchy with the pids controller
  kErrNoSwap = 0x10004,     // the memory controller keeps no swap accounts
  kErrSystemd = 0x10005,    // systemd owns the hierarchies and no tree was handed over
  kErrTreeFile = 0x10006,   // the tree file is not root's or not a group path
};

// The text of one of the codes above; null for any other code.
const char* ownErrorText(int code);

}  // namespace kf
