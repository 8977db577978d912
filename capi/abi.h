// SPDX-License-Identifier: MIT
// The facility's C interface, written once for the two pairs of libraries
// that provide it (the simulator's in sim/, the kernel facility's in
// kernel/): four records with the layouts of x86-64 Linux and twelve
// functions. Only the functions declared here with CAPI_EXPORT leave the
// libraries. The tool's own declarations (src/facility/) stay apart: the
// tool is written against the interface, not against these libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#define CAPI_EXPORT extern "C" __attribute__((visibility("default")))

struct libward;  // a handle; each library pair defines its own

struct libward_settings {
  int32_t ward_cpu;         // percent of one core; 0 unlimited
  int32_t ward_cpu_w;       // the kernel facility ignores it
  int64_t ward_memory_phy;  // bytes; 0 unlimited
  int64_t ward_swap;        // bytes; 0 unlimited
  int32_t ward_nproc;       // tasks; 0 unlimited
  int32_t ward_enters;      // the kernel facility ignores it
  int64_t ward_io;          // the kernel facility ignores it
  int32_t ward_iops;        // the kernel facility ignores it
  uint32_t reserved;
};

struct libward_usage {
  int32_t wu_cpu;  // CPU time used, whole seconds
  uint32_t gap;
  int64_t wu_mem;    // bytes in use
  int64_t wu_swap;   // bytes swapped out
  int32_t wu_nproc;  // tasks
  int32_t wu_enters;
  int64_t wu_io;
  int32_t wu_iops;
  uint32_t reserved;
};

struct ward_user_stat {
  uint32_t wus_id;
  uint32_t wus_rid;  // the id again
  libward_settings wus_limits;
  libward_usage wus_usage;
};

struct ward_session_info {
  uint32_t wss_uid;  // the group's id
  uint32_t wss_rid;  // the id again
  uint32_t wss_id;   // the session id
  uint32_t gap1;
  uint64_t wss_flags;  // 0
  uint32_t wss_nproc;  // the session's processes in the group
  uint32_t gap2;
  int64_t wss_pid;  // the session leader, -1 when it is gone
};

static_assert(sizeof(libward_settings) == 48 && offsetof(libward_settings, ward_iops) == 40);
static_assert(sizeof(libward_usage) == 48 && offsetof(libward_usage, wu_mem) == 8 &&
              offsetof(libward_usage, wu_nproc) == 24);
static_assert(sizeof(ward_user_stat) == 104 && offsetof(ward_user_stat, wus_usage) == 56);
static_assert(sizeof(ward_session_info) == 40 && offsetof(ward_session_info, wss_flags) == 16 &&
              offsetof(ward_session_info, wss_pid) == 32);

// libkiln.so.1
CAPI_EXPORT libward* kiln_init(uint32_t* flags);
CAPI_EXPORT int kiln_free(libward* handle);
CAPI_EXPORT int kiln_set_limits(libward* handle, unsigned int id, const libward_settings* settings);
CAPI_EXPORT int kiln_get_limits(libward* handle, unsigned int id, ward_user_stat** list,
                              unsigned int* count);
CAPI_EXPORT int kiln_get_sessions_info(libward* handle, int id, ward_session_info** list,
                                     unsigned int* count);
CAPI_EXPORT int kiln_delete(libward* handle, unsigned int id);
CAPI_EXPORT int kiln_get_api_version(void);

// libward.so.0
CAPI_EXPORT ward_user_stat* kiln_index_user_info(ward_user_stat* list, int index);
CAPI_EXPORT void kiln_free_user_info(ward_user_stat* list);
CAPI_EXPORT ward_session_info* kiln_index_session_info(ward_session_info* list, int index);
CAPI_EXPORT void kiln_free_session_info(ward_session_info* list);
CAPI_EXPORT char* kiln_get_errno_description(int code);
