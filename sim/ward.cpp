// SPDX-License-Identifier: MIT
// libward.so.0 of the simulator: the lists that libkiln.so.1 hands out, and
// the texts of error codes. A list pointer that this library did not hand out,
// an index outside the list or a second release is a fault of the caller;
// the simulator stops the process with a message rather than read astray.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capi/abi.h"
#include "environment.h"
#include "capi/list.h"

namespace {

[[noreturn]] void misuse(const char* function, const char* what, long long index = -1) {
  std::fprintf(stderr, "facility simulator: %s: %s (index %lld)\n", function, what, index);
  std::abort();
}

template <class T>
T* indexList(const char* function, uint64_t tag, T* list, int index) {
  capi::ListHeader* header = capi::listHeader(tag, list);
  if (header == nullptr) {
    misuse(function, "not a list of this kind, or released", index);
  }
  if (index < 0 || static_cast<uint64_t>(index) >= header->count) {
    misuse(function, "index out of range", index);
  }
  return capi::listItems<T>(header) + index;
}

template <class T>
void releaseList(const char* function, uint64_t tag, T* list) {
  if (list != nullptr && !capi::releaseList(tag, list)) {
    misuse(function, "not a list of this kind, or released twice");
  }
}

}  // namespace

ward_user_stat* kiln_index_user_info(ward_user_stat* list, int index) {
  return indexList("kiln_index_user_info", capi::kUserListTag, list, index);
}

void kiln_free_user_info(ward_user_stat* list) {
  releaseList("kiln_free_user_info", capi::kUserListTag, list);
}

ward_session_info* kiln_index_session_info(ward_session_info* list, int index) {
  return indexList("kiln_index_session_info", capi::kSessionListTag, list, index);
}

void kiln_free_session_info(ward_session_info* list) {
  releaseList("kiln_free_session_info", capi::kSessionListTag, list);
}

char* kiln_get_errno_description(int code) {
  if (sim::envIsOne("WARD_SIM_NO_ERRTEXT")) {
    return nullptr;
  }
  if (code == INT_MIN) {  // its absolute value is no int
    return strdup("Unknown error 2147483648");
  }
  return strdup(std::strerror(code < 0 ? -code : code));
}
