// SPDX-License-Identifier: MIT
// libkiln.so.1's reader of the systemd back end's messages (recorded_message.h),
// found by libward.so.0 at run time.
#include "recorded_message.h"

extern "C" __attribute__((visibility("default"))) int kf_recorded_message(int code, char* buffer,
                                                                          size_t size) {
  return kf::copyRecordedMessage(code, buffer, size);
}
