// SPDX-License-Identifier: MIT
// The facility's records as the program holds them: plain values copied out of
// the libraries' own structs, owned by whoever holds them.
#pragma once

#include <cstdint>

struct LibWardSettings {
  int32_t WardCpu = 0;        // percent of one core; 0 unlimited
  int32_t WardCpuW = 0;
  int64_t WardMemoryPhy = 0;  // bytes; 0 unlimited
  int64_t WardSwap = 0;       // bytes; 0 unlimited
  int32_t WardNproc = 0;      // processes; 0 unlimited
  int32_t WardEnters = 0;
  int64_t WardIo = 0;
  int64_t WardIops = 0;  // wider than the library's 32-bit field

  bool operator==(const LibWardSettings&) const = default;
};

struct LibWARDUsage {
  int32_t WardCpu = 0;
  int64_t WardMem = 0;
  int64_t WardSwap = 0;
  int32_t WardNproc = 0;
  int32_t WardEnters = 0;
  int64_t WardIo = 0;
  int64_t WardIops = 0;

  bool operator==(const LibWARDUsage&) const = default;
};

struct WardUserStat {
  uint32_t WardUid = 0;  // the container id
  uint32_t WardRid = 0;  // carried along, never interpreted
  LibWardSettings WusLimits;
  LibWARDUsage WusUsage;

  bool operator==(const WardUserStat&) const = default;
};

// Field names are also the JSON keys of the session listing.
struct WardSessionInfo {
  uint64_t WssUid = 0;
  uint64_t WssRid = 0;
  uint64_t WssId = 0;
  uint64_t WssFlags = 0;
  uint64_t WssNproc = 0;
  uint64_t WssPid = 0;  // the library's signed pid, bit for bit

  bool operator==(const WardSessionInfo&) const = default;
};
