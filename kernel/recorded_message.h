// SPDX-License-Identifier: MIT
// Messages of error codes that stand for more than a fixed text (the systemd
// back end's today, which the daemon and the libraries share). Such a code
// stands for a failure whose text names what failed (the unit, the property, systemd's
// own message, the version found), which no fixed text can; the C interface
// returns only the code. So libkiln.so.1 keeps, per process, the message
// last given to each of these codes, and libward.so.0's
// kiln_get_errno_description finds it there (the one extra symbol libkiln
// exports, kf_recorded_message); without one it gives the code's fixed text.
#pragma once

#include <cstddef>
#include <string>

namespace kf {

// Records text as the message of code (a code of errors.h in the systemd
// back end's range) and returns code.
int failWith(int code, std::string text);

// The message last recorded for code in this process, or null. The pointer
// stays valid until the next call in this thread.
const char* recordedMessage(int code);

// Copies the message of code into buffer (cut at size - 1): its length, or
// -1 when none is recorded. libkiln exports it as kf_recorded_message.
int copyRecordedMessage(int code, char* buffer, size_t size);

}  // namespace kf
