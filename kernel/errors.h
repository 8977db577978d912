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
  // The kernel refused a limit of the container's own group (EBUSY: below
  // what the group uses now; refused: EINVAL).
  kErrCpuRefused = 0x10007,
  kErrMemBusy = 0x10008,
  kErrMemRefused = 0x10009,
  kErrSwapBusy = 0x1000A,
  kErrSwapRefused = 0x1000B,
  kErrNprocRefused = 0x1000C,
  // The id asked for has no container of its own: that user follows
  // container 0.
  kErrFollowsDefault = 0x1000D,
  // The same refusals by a follower of container 0 while container 0's
  // limits were carried to it: each is its own code + kFollowerOffset.
  kErrFollowerCpuRefused = 0x10017,
  kErrFollowerMemBusy = 0x10018,
  kErrFollowerMemRefused = 0x10019,
  kErrFollowerSwapBusy = 0x1001A,
  kErrFollowerSwapRefused = 0x1001B,
  kErrFollowerNprocRefused = 0x1001C,
  // The systemd back end's codes; each call that fails with one records a
  // message naming what failed (recorded_message.h), the text given here is
  // for a process that has none.
  kErrSystemdUnreachable = 0x10020,  // systemd's manager does not answer
  kErrSystemdOld = 0x10021,          // systemd lacks a property or call the facility uses
  kErrSystemdCall = 0x10022,         // systemd or logind refused a call
  kErrDropIn = 0x10023,              // a drop-in file could not be written or removed
  kErrSystemdV1 = 0x10024,           // systemd runs the host on cgroup v1
  kErrSliceUnusable = 0x10025,       // a user slice is masked or cannot be loaded
};
inline constexpr int kFollowerOffset = kErrFollowerCpuRefused - kErrCpuRefused;

// The code for a follower's refusal of what err (a refusal of a container's
// own group) names; any other code is passed on.
int followerRefusal(int err);

// The text of one of the codes above; null for any other code.
const char* ownErrorText(int code);

}  // namespace kf
