// SPDX-License-Identifier: MIT
// The lists libkiln.so.1 hands out and libward.so.0 indexes and frees: one
// malloc block, a 16-byte header (a tag for the kind, the count) and then the
// elements. The caller holds a pointer to the header.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kf {

inline constexpr uint64_t kUserListTag = 0x55534552'4c495354;     // "USERLIST"
inline constexpr uint64_t kSessionListTag = 0x53455353'4c495354;  // "SESSLIST"

struct ListHeader {
  uint64_t tag;
  uint64_t count;
};

template <class T>
T* listItems(ListHeader* header) {
  return reinterpret_cast<T*>(header + 1);
}

}  // namespace kf
