// SPDX-License-Identifier: MIT
// Our own declarations of the facility libraries' C interface (libkiln.so.1,
// libward.so.0): twelve functions and four records. The records use the C
// layout of x86-64 Linux; every offset and width below is what the libraries
// read and write, and is checked at compile time. Reserved and gap bytes are
// named so that a value-initialised record sends them as zeros.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct libward;  // the facility handle, opaque

// Filled by kiln_init. Only bit 1 (mask 0x2) means anything to us: limiting is
// switched off in the facility.
typedef uint32_t kiln_limitihng_flags;

// The limits of one container. Bytes 44..47 are reserved.
struct libward_settings {
  int32_t ward_cpu;         // percent of one core; 0 unlimited
  int32_t ward_cpu_w;
  int64_t ward_memory_phy;  // bytes; 0 unlimited
  int64_t ward_swap;        // bytes; 0 unlimited
  int32_t ward_nproc;       // processes; 0 unlimited
  int32_t ward_enters;
  int64_t ward_io;
  int32_t ward_iops;
  uint32_t ward_reserved;
};

// The usage counters of one container. Bytes 4..7 are an alignment gap and
// bytes 44..47 are reserved.
struct libward_usage {
  int32_t wu_cpu;
  uint32_t wu_gap;
  int64_t wu_mem;
  int64_t wu_swap;
  int32_t wu_nproc;
  int32_t wu_enters;
  int64_t wu_io;
  int32_t wu_iops;
  uint32_t wu_reserved;
};

// One container as the facility reports it.
struct ward_user_stat {
  uint32_t wus_id;   // the container id, the user's uid
  uint32_t wus_rid;  // carried along, never interpreted
  libward_settings wus_limits;
  libward_usage wus_usage;
};

// One active session. Bytes 12..15 and 28..31 are alignment gaps.
struct ward_session_info {
  uint32_t wss_uid;
  uint32_t wss_rid;
  uint32_t wss_id;
  uint32_t wss_gap1;
  uint64_t wss_flags;
  uint32_t wss_nproc;
  uint32_t wss_gap2;
  int64_t wss_pid;
};

// A null result means the facility cannot be used; errno then tells why,
// unless bit 1 of *flags is set.
libward* kiln_init(kiln_limitihng_flags* flags);
int kiln_free(libward* handle);

// The functions below that return int return 0 on success, else an error
// code for kiln_get_errno_description. The settings record is only read.
int kiln_set_limits(libward* handle, unsigned int id, const libward_settings* settings);
int kiln_delete(libward* handle, unsigned int id);

// id 0xFFFFFFFF (limits) or -1 (sessions) asks for every container. On 0 the
// list and count are set; the list is reached only through the index
// function and stays valid until its free function.
int kiln_get_limits(libward* handle, unsigned int id, ward_user_stat** list,
                    unsigned int* count);
ward_user_stat* kiln_index_user_info(ward_user_stat* list, int index);
void kiln_free_user_info(ward_user_stat* list);
int kiln_get_sessions_info(libward* handle, int id, ward_session_info** list,
                           unsigned int* count);
ward_session_info* kiln_index_session_info(ward_session_info* list, int index);
void kiln_free_session_info(ward_session_info* list);

// A text from the C allocator that the caller releases with free(); null
// when none could be allocated.
char* kiln_get_errno_description(int code);
// Needs no handle.
int kiln_get_api_version(void);

}  // extern "C"

static_assert(sizeof(kiln_limitihng_flags) == 4);

static_assert(sizeof(libward_settings) == 48);
static_assert(offsetof(libward_settings, ward_cpu) == 0);
static_assert(offsetof(libward_settings, ward_cpu_w) == 4);
static_assert(offsetof(libward_settings, ward_memory_phy) == 8);
static_assert(offsetof(libward_settings, ward_swap) == 16);
static_assert(offsetof(libward_settings, ward_nproc) == 24);
static_assert(offsetof(libward_settings, ward_enters) == 28);
static_assert(offsetof(libward_settings, ward_io) == 32);
static_assert(offsetof(libward_settings, ward_iops) == 40);
static_assert(offsetof(libward_settings, ward_reserved) == 44);

static_assert(sizeof(libward_usage) == 48);
static_assert(offsetof(libward_usage, wu_cpu) == 0);
static_assert(offsetof(libward_usage, wu_mem) == 8);
static_assert(offsetof(libward_usage, wu_swap) == 16);
static_assert(offsetof(libward_usage, wu_nproc) == 24);
static_assert(offsetof(libward_usage, wu_enters) == 28);
static_assert(offsetof(libward_usage, wu_io) == 32);
static_assert(offsetof(libward_usage, wu_iops) == 40);
static_assert(offsetof(libward_usage, wu_reserved) == 44);

static_assert(sizeof(ward_user_stat) == 104);
static_assert(offsetof(ward_user_stat, wus_id) == 0);
static_assert(offsetof(ward_user_stat, wus_rid) == 4);
static_assert(offsetof(ward_user_stat, wus_limits) == 8);
static_assert(offsetof(ward_user_stat, wus_usage) == 56);

static_assert(sizeof(ward_session_info) == 40);
static_assert(offsetof(ward_session_info, wss_uid) == 0);
static_assert(offsetof(ward_session_info, wss_rid) == 4);
static_assert(offsetof(ward_session_info, wss_id) == 8);
static_assert(offsetof(ward_session_info, wss_flags) == 16);
static_assert(offsetof(ward_session_info, wss_nproc) == 24);
static_assert(offsetof(ward_session_info, wss_pid) == 32);
