// SPDX-License-Identifier: MIT
// The binding: the only code that calls the facility libraries. Each operation
// is one synchronous library call with plain arguments and results; records
// the library hands out are copied into the program's own (records.h) and the
// library's memory is released before the operation returns. Error codes are
// passed on unchanged, widened with their sign; KilnGetErrnoDescr gives them a
// text. The two list queries fail with a message of their own, as operations
// do elsewhere. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "facility/kiln_c.h"
#include "facility/records.h"

// disabled is 1 when bit 1 of the flags word is set, else 0. It matters only
// when handle is null.
struct KilnInitResult {
  libward* handle;
  int disabled;
};

KilnInitResult KilnInit();
// Releases the handle; the result carries nothing callers need.
int KilnFree(libward* handle);
// WardIops is cut to its low 32 bits; every other field is sent as it is.
int64_t KilnSetLimits(libward* handle, uint32_t id, const LibWardSettings& settings);
// id 0xFFFFFFFF asks for every container. A nonzero code fails with "get
// limits error " and the code's text.
Result<std::vector<WardUserStat>> KilnGetLimits(libward* handle, uint32_t id);
// id is passed as a 32-bit int; -1 asks for every container. A nonzero code
// fails with "get sessions error " and the code's text.
Result<std::vector<WardSessionInfo>> KilnGetSessions(libward* handle, int64_t id);
int64_t KilnDelete(libward* handle, uint32_t id);
// The library's text for code, or "Not enough memory" when it has none.
std::string KilnGetErrnoDescr(int64_t code);
// errno as the last library call left it.
int KilnGetErrno();
int64_t KilnGetApi();

// The copies KilnGetLimits and KilnGetSessions make of a library record:
// unsigned 32-bit fields widen with zeros, signed ones with their sign
// (ward_iops and wu_iops into 64 bits), wss_pid is copied bit for bit.
WardUserStat toWardUserStat(const ward_user_stat& c);
WardSessionInfo toWardSessionInfo(const ward_session_info& c);
