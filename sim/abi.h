// SPDX-License-Identifier: MIT
// The C interface the simulator stands in for: the facility's four records and
// twelve functions, with the layouts of x86-64 Linux. Written for the
// simulator alone; only the functions marked SIM_EXPORT leave the libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

struct libward;  // a handle; defined in kiln.cpp

// kiln_set_limits reads only ward_cpu, ward_memory_phy, ward_swap and ward_nproc; 0 means
// unlimited, and a negative value in one of them gives EINVAL.
struct libward_settings {
  int32_t ward_cpu;
  int32_t ward_cpu_w;
  int64_t ward_memory_phy;
  int64_t ward_swap;
  int32_t ward_nproc;
  int32_t ward_enters;
  int64_t ward_io;
  int32_t ward_iops;
  uint32_t reserved;
};

struct libward_usage {
  int32_t wu_cpu;
  // Fills bytes 4 to 7, so that wu_mem starts at 8, a multiple of its size.
  uint32_t gap;
  int64_t wu_mem;
  int64_t wu_swap;
  int32_t wu_nproc;
  int32_t wu_enters;
  int64_t wu_io;
  int32_t wu_iops;
  uint32_t reserved;
};

// Two ids of 4 bytes put the limits at 8 and the usage at 8 + 48 = 56.
struct ward_user_stat {
  uint32_t wus_id;
  uint32_t wus_rid;
  libward_settings wus_limits;
  libward_usage wus_usage;
};

struct ward_session_info {
  uint32_t wss_uid;
  uint32_t wss_rid;
  uint32_t wss_id;
  uint32_t gap1;
  uint64_t wss_flags;
  uint32_t wss_nproc;
  uint32_t gap2;
  int64_t wss_pid;
};

static_assert(sizeof(libward_settings) == 48 && offsetof(libward_settings, ward_iops) == 40);
static_assert(sizeof(libward_usage) == 48 && offsetof(libward_usage, wu_mem) == 8);
static_assert(sizeof(ward_user_stat) == 104 && offsetof(ward_user_stat, wus_usage) == 56);
static_assert(sizeof(ward_session_info) == 40 && offsetof(ward_session_info, wss_pid) == 32);

// libkiln.so.1
SIM_EXPORT libward* kiln_init(uint32_t* flags);
SIM_EXPORT int kiln_free(libward* handle);
SIM_EXPORT int kiln_set_limits(libward* handle, unsigned int id, const libward_settings* settings);
// Id 0xFFFFFFFF asks for all containers of their own. list receives a pointer to a header, not to
// the first element: reach the elements through kiln_index_user_info and free the block with
// kiln_free_user_info.
SIM_EXPORT int kiln_get_limits(libward* handle, unsigned int id, ward_user_stat** list,
                               unsigned int* count);
// Id -1 asks for every group; a uid above INT_MAX arrives negative, as 4294967294 does as -2.
SIM_EXPORT int kiln_get_sessions_info(libward* handle, int id, ward_session_info** list,
                                      unsigned int* count);
SIM_EXPORT int kiln_delete(libward* handle, unsigned int id);
SIM_EXPORT int kiln_get_api_version(void);

// libward.so.0
SIM_EXPORT ward_user_stat* kiln_index_user_info(ward_user_stat* list, int index);
SIM_EXPORT void kiln_free_user_info(ward_user_stat* list);
SIM_EXPORT ward_session_info* kiln_index_session_info(ward_session_info* list, int index);
SIM_EXPORT void kiln_free_session_info(ward_session_info* list);
// The text is a strdup copy that the caller must free; outside the facility's own codes, -2 gives
// the same text as 2.
SIM_EXPORT char* kiln_get_errno_description(int code);
