// SPDX-License-Identifier: MIT
// The lists the two libraries hand each other: libkiln.so.1 allocates them in
// kiln_get_limits and kiln_get_sessions_info, libward.so.0 indexes and frees
// them. One malloc block: a 16-byte header and then the elements.
//
//   offset 0  8 bytes  tag: kUserListTag or kSessionListTag (0 once released)
//   offset 8  8 bytes  count of elements
//   offset 16          the elements, count of them
//
// The caller gets a pointer to the header, not to the elements, so a client
// that indexes the list itself instead of through kiln_index_* reads the
// header and notices. What a library does with a pointer of the wrong kind is
// its own choice (the simulator stops the process, the kernel facility
// answers null); listHeader tells it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace capi {

inline constexpr uint64_t kUserListTag = 0x7473696C52455355;     // "USERlist"
inline constexpr uint64_t kSessionListTag = 0x7473696C53534553;  // "SESSlist"

struct ListHeader {
  uint64_t tag;
  uint64_t count;
};

template <class T>
T* listItems(ListHeader* header) {
  return reinterpret_cast<T*>(header + 1);
}

// The header of a list handed out as a T*, or null when list is null or
// holds another tag (another kind, or released).
template <class T>
ListHeader* listHeader(uint64_t tag, T* list) {
  auto* header = reinterpret_cast<ListHeader*>(list);
  return header != nullptr && header->tag == tag ? header : nullptr;
}

// Hands out a list of count elements that fill(put) writes in order, each
// with put(item); *list and *countOut are set only on success. An empty list
// is still a block of its own. 0 or ENOMEM.
template <class T, class Fill>
int handOut(uint64_t tag, size_t count, Fill&& fill, T** list, unsigned int* countOut) {
  void* block = std::malloc(sizeof(ListHeader) + count * sizeof(T));
  if (block == nullptr) {
    return ENOMEM;
  }
  auto* header = static_cast<ListHeader*>(block);
  header->tag = tag;
  header->count = count;
  T* next = listItems<T>(header);
  fill([&](const T& item) { *next++ = item; });
  *list = reinterpret_cast<T*>(header);
  *countOut = static_cast<unsigned int>(count);
  return 0;
}

// Marks a list released and frees it; a pointer of another kind is left alone.
template <class T>
bool releaseList(uint64_t tag, T* list) {
  ListHeader* header = listHeader(tag, list);
  if (header == nullptr) {
    return false;
  }
  header->tag = 0;
  std::free(header);
  return true;
}

}  // namespace capi
