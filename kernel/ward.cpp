// SPDX-License-Identifier: MIT
// libward.so.0 of the kernel facility: the lists libkiln.so.1 hands out, and
// the texts of error codes. A pointer that is no list of the asked kind, or
// an index outside it, gets a null element rather than a read astray.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "capi/abi.h"
#include "capi/list.h"
#include "errors.h"

namespace {

template <class T>
T* indexList(uint64_t tag, T* list, int index) {
  capi::ListHeader* header = capi::listHeader(tag, list);
  if (header == nullptr || index < 0 ||
      static_cast<uint64_t>(index) >= header->count) {
    return nullptr;
  }
  return capi::listItems<T>(header) + index;
}

}  // namespace

ward_user_stat* kiln_index_user_info(ward_user_stat* list, int index) {
  return indexList(capi::kUserListTag, list, index);
}

void kiln_free_user_info(ward_user_stat* list) { capi::releaseList(capi::kUserListTag, list); }

ward_session_info* kiln_index_session_info(ward_session_info* list, int index) {
  return indexList(capi::kSessionListTag, list, index);
}

void kiln_free_session_info(ward_session_info* list) { capi::releaseList(capi::kSessionListTag, list); }

// The facility's own codes have texts of their own; every other code is an
// errno value the kernel gave, described by the C library.
char* kiln_get_errno_description(int code) {
  if (const char* own = kf::ownErrorText(code)) {
    return strdup(own);
  }
  if (code == INT_MIN) {  // its absolute value is no int
    return strdup("Unknown error 2147483648");
  }
  return strdup(std::strerror(code < 0 ? -code : code));
}
