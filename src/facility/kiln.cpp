// SPDX-License-Identifier: MIT
#include "facility/kiln.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

LibWardSettings toLibWardSettings(const libward_settings& c) {
  // Signed 32-bit fields widen with their sign, ward_iops into 64 bits too.
  return LibWardSettings{
      .WardCpu = c.ward_cpu,
      .WardCpuW = c.ward_cpu_w,
      .WardMemoryPhy = c.ward_memory_phy,
      .WardSwap = c.ward_swap,
      .WardNproc = c.ward_nproc,
      .WardEnters = c.ward_enters,
      .WardIo = c.ward_io,
      .WardIops = static_cast<int64_t>(c.ward_iops),
  };
}

LibWARDUsage toLibWARDUsage(const libward_usage& c) {
  return LibWARDUsage{
      .WardCpu = c.wu_cpu,
      .WardMem = c.wu_mem,
      .WardSwap = c.wu_swap,
      .WardNproc = c.wu_nproc,
      .WardEnters = c.wu_enters,
      .WardIo = c.wu_io,
      .WardIops = static_cast<int64_t>(c.wu_iops),
  };
}

// The shared shape of the two list queries: ask, copy each element through the
// index function in the library's order, release the list, also when empty.
// On a nonzero code the list was not handed out and is neither read nor
// released; the failure is what, followed by the code's text.
template <class C, class R, class IdT>
Result<std::vector<R>> readList(int (*get)(libward*, IdT, C**, unsigned int*),
                                C* (*index)(C*, int), void (*release)(C*),
                                R (*convert)(const C&), const char* what, libward* handle,
                                IdT id) {
  C* list = nullptr;
  unsigned int count = 0;
  const int code = get(handle, id, &list, &count);
  if (code != 0) {
    return fail(format("%s error %s", what, KilnGetErrnoDescr(code).c_str()));
  }
  // Released on every way out, a null list included: the library decides
  // what an empty list is, and it is ours to hand back either way.
  struct Release {
    void (*release)(C*);
    C* list;
    ~Release() { release(list); }
  } const guard{release, list};
  std::vector<R> out;
  out.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    out.push_back(convert(*index(list, static_cast<int>(i))));
  }
  return out;
}

libward_settings toLibwardSettings(const LibWardSettings& s) {
  libward_settings c{};  // the reserved bytes go out as zeros
  c.ward_cpu = s.WardCpu;
  c.ward_cpu_w = s.WardCpuW;
  c.ward_memory_phy = s.WardMemoryPhy;
  c.ward_swap = s.WardSwap;
  c.ward_nproc = s.WardNproc;
  c.ward_enters = s.WardEnters;
  c.ward_io = s.WardIo;
  c.ward_iops = static_cast<int32_t>(s.WardIops);  // the low 32 bits
  return c;
}

}  // namespace

WardUserStat toWardUserStat(const ward_user_stat& c) {
  return WardUserStat{
      .WardUid = c.wus_id,
      .WardRid = c.wus_rid,
      .WusLimits = toLibWardSettings(c.wus_limits),
      .WusUsage = toLibWARDUsage(c.wus_usage),
  };
}

WardSessionInfo toWardSessionInfo(const ward_session_info& c) {
  return WardSessionInfo{
      .WssUid = c.wss_uid,
      .WssRid = c.wss_rid,
      .WssId = c.wss_id,
      .WssFlags = c.wss_flags,
      .WssNproc = c.wss_nproc,
      .WssPid = static_cast<uint64_t>(c.wss_pid),  // bit for bit: -1 reads as 2^64-1
  };
}

KilnInitResult KilnInit() {
  kiln_limitihng_flags flags = 0;
  libward* handle = kiln_init(&flags);
  // Nothing here may touch errno: opening the facility reads it next.
  return KilnInitResult{handle, (flags & 0x2u) != 0 ? 1 : 0};
}

int KilnFree(libward* handle) { return kiln_free(handle); }

int64_t KilnSetLimits(libward* handle, uint32_t id, const LibWardSettings& settings) {
  const libward_settings c = toLibwardSettings(settings);
  return kiln_set_limits(handle, id, &c);
}

Result<std::vector<WardUserStat>> KilnGetLimits(libward* handle, uint32_t id) {
  return readList<ward_user_stat, WardUserStat, unsigned int>(
      kiln_get_limits, kiln_index_user_info, kiln_free_user_info, toWardUserStat, "get limits",
      handle, id);
}

Result<std::vector<WardSessionInfo>> KilnGetSessions(libward* handle, int64_t id) {
  return readList<ward_session_info, WardSessionInfo, int>(
      kiln_get_sessions_info, kiln_index_session_info, kiln_free_session_info,
      toWardSessionInfo, "get sessions", handle, static_cast<int>(id));
}

int64_t KilnDelete(libward* handle, uint32_t id) { return kiln_delete(handle, id); }

std::string KilnGetErrnoDescr(int64_t code) {
  const std::unique_ptr<char, void (*)(void*)> text(
      kiln_get_errno_description(static_cast<int>(code)), std::free);
  if (!text) {
    return "Not enough memory";
  }
  return std::string(text.get());
}

int KilnGetErrno() { return errno; }  // exactly as the last library call left it

int64_t KilnGetApi() { return static_cast<int64_t>(kiln_get_api_version()); }
